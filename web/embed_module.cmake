# Puts the page together in OUTPUT_DIR: index.html and viewer.css as they are, and viewer.js
# with the WebAssembly module MODULE and the sample map SAMPLE inside it as base64 text, since
# a browser fetches no separate file for a page opened from disk.
find_program(BASE64 base64 REQUIRED)
execute_process(COMMAND ${BASE64} -w 0 ${MODULE} OUTPUT_VARIABLE module_text
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${BASE64} -w 0 ${SAMPLE} OUTPUT_VARIABLE sample_text
                COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(sample_name ${SAMPLE} NAME)
file(READ ${SOURCE_DIR}/viewer.js script)
foreach(field MODULE SAMPLE SAMPLE_NAME)
  string(FIND "${script}" "@ZONEPIX_${field}@" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "viewer.js holds no @ZONEPIX_${field}@ to replace")
  endif()
endforeach()
string(REPLACE "@ZONEPIX_MODULE@" "${module_text}" script "${script}")
string(REPLACE "@ZONEPIX_SAMPLE@" "${sample_text}" script "${script}")
string(REPLACE "@ZONEPIX_SAMPLE_NAME@" "${sample_name}" script "${script}")
file(MAKE_DIRECTORY ${OUTPUT_DIR})
file(WRITE ${OUTPUT_DIR}/viewer.js "${script}")
file(COPY ${SOURCE_DIR}/index.html ${SOURCE_DIR}/viewer.css DESTINATION ${OUTPUT_DIR})
