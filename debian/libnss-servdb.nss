# servdb is put on the services line by the administrator, as
# README.Debian says, never by the package; removing the package takes out
# what was put there, with its [NOTFOUND=return], and nothing else.
services remove-only servdb
