# Builds each probe TARGET:HEADER of PROBES in BUILD_DIR and fails unless every one fails to compile for
# want of that header (and not for some other reason).
foreach(probe ${PROBES})
    string(REPLACE ":" ";" parts ${probe})
    list(GET parts 0 target)
    list(GET parts 1 header)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REPLACE "." "\\." pattern ${header})
    if(result EQUAL 0 OR NOT output MATCHES "${pattern}'?:? (No such file|file not found)")
        message(FATAL_ERROR "${target} can see ${header}, or failed for another reason:\n${output}")
    endif()
    message(STATUS "${target}: ${header} out of sight")
endforeach()
