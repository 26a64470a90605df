# Makes the user guide the window shows on F1 from the README: its part for users, from
# "## The window" up to "## Speed and memory", without its pictures (they are files of
# the sources, not of the program).
#   cmake -DREADME=README.md -DOUT=guide.md -P guide.cmake
file(READ ${README} text)
string(FIND "${text}" "\n## The window" from)
string(FIND "${text}" "\n## Speed and memory" to)
if(from EQUAL -1 OR to EQUAL -1 OR to LESS from)
  message(FATAL_ERROR "the README has no user part between \"## The window\" and \"## Speed and memory\"")
endif()
math(EXPR length "${to} - ${from}")
string(SUBSTRING "${text}" ${from} ${length} part)
string(REGEX REPLACE "\n!\\[[^]\n]*\\]\\([^)\n]*\\)\n" "\n" part "${part}")
file(WRITE ${OUT} "# Olvo: the user's guide\n${part}")
