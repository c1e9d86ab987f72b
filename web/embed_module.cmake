# Puts the page together in OUTPUT_DIR: index.html and viewer.css as they are, and viewer.js
# with the WebAssembly module MODULE inside it as base64 text, since a browser fetches no
# separate module file for a page opened from disk.
find_program(BASE64 base64 REQUIRED)
execute_process(COMMAND ${BASE64} -w 0 ${MODULE} OUTPUT_VARIABLE module_text
                COMMAND_ERROR_IS_FATAL ANY)
file(READ ${SOURCE_DIR}/viewer.js script)
string(FIND "${script}" "@ZONEPIX_MODULE@" at)
if(at EQUAL -1)
  message(FATAL_ERROR "viewer.js holds no @ZONEPIX_MODULE@ to replace")
endif()
string(REPLACE "@ZONEPIX_MODULE@" "${module_text}" script "${script}")
file(MAKE_DIRECTORY ${OUTPUT_DIR})
file(WRITE ${OUTPUT_DIR}/viewer.js "${script}")
file(COPY ${SOURCE_DIR}/index.html ${SOURCE_DIR}/viewer.css DESTINATION ${OUTPUT_DIR})
