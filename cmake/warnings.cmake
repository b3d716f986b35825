# SPDX-License-Identifier: MIT
# Warnings for every target that servdb defines, and for none of a parent
# project's: applied target by target once all are defined, so that a new
# target anywhere in the tree gets them without a line of its own.
# SERVDB_WERROR makes them errors, which CI turns on; a user's build never
# fails on what another compiler version warns about.

# GCC 12's libstdc++ trips its own -Wrestrict in std::string's operator+ and
# insert at -O2 (GCC bug 105651, a false report on memcpy bounds it cannot
# reach).  Only code that uses std::string is affected, so the library keeps
# the warning; the command, tests and tools lose it on GCC 12 alone.
set(servdb_string_users_options)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(servdb_string_users_options $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()

function(servdb_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                             $<$<BOOL:${SERVDB_WERROR}>:-Werror>)
      if(NOT target MATCHES "^servdb_(objects|db)$")
        target_compile_options(${target} PRIVATE ${servdb_string_users_options})
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    servdb_warnings(${subdir})
  endforeach()
endfunction()
