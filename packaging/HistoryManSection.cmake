# Writes the help of `tarvik history` as a help2man include section, so that the man page of
# tarvik carries the command's own options. Called as cmake -DTARVIK=<program> -DOUT=<file> -P.
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${TARVIK} history --help
                OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "tarvik history --help failed: ${result}")
endif()
# Roff: a backslash is written \e; a line may not begin with a dot or an apostrophe.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
file(WRITE ${OUT} "[HISTORY COMMAND]\n.nf\n${help}.fi\n")
