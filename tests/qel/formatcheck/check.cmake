# Compiles SOURCE with -Wformat=2 -Werror and expects the compiler to refuse the format.
execute_process(
    COMMAND ${COMPILER} -std=c++17 -fsyntax-only -Wformat=2 -Werror -I${INCLUDE} ${SOURCE}
    RESULT_VARIABLE result
    ERROR_VARIABLE errors)
if(result EQUAL 0 OR NOT errors MATCHES "format not a string literal")
    message(FATAL_ERROR "the format was not checked (exit ${result}):\n${errors}")
endif()
