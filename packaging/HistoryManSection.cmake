# Writes the help of a sub-command of tarvik (`history` unless SUB names another) as a help2man
# include section titled TITLE, so that the man page of tarvik carries the command's own options.
# Called as cmake -DTARVIK=<program> -DOUT=<file> [-DSUB=acl -DTITLE="ACL COMMAND"] -P.
if(NOT SUB)
    set(SUB history)
    set(TITLE "HISTORY COMMAND")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${TARVIK} ${SUB} --help
                OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "tarvik ${SUB} --help failed: ${result}")
endif()
# Roff: a backslash is written \e; a line may not begin with a dot or an apostrophe.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
file(WRITE ${OUT} "[${TITLE}]\n.nf\n${help}.fi\n")
