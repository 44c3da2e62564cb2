# Runs lv2info on the built bundle and checks the metadata a host reads before loading it.
get_filename_component(parent "${BUNDLE_DIR}" DIRECTORY)
set(ENV{LV2_PATH} "${parent}")
execute_process(COMMAND "${LV2INFO}" "${URI}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lv2info failed (${rc}): ${err}")
endif()
foreach(expected
    "^${URI}\n"
    "Name:[ \t]+Jovrin\n"
    "Author:[ \t]+Brannoc\n"
    "Has latency:[ \t]+yes"
    "Author Email:[ \t]+mailto:"
    "Symbol:[ \t]+audio_in_1"
    "Symbol:[ \t]+audio_in_2"
    "Symbol:[ \t]+audio_out_1"
    "Symbol:[ \t]+audio_out_2")
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "lv2info output lacks '${expected}':\n${out}")
  endif()
endforeach()
if(out MATCHES "Symbol:[ \t]+audio_in_3|Symbol:[ \t]+audio_out_3")
  message(FATAL_ERROR "more than two audio channels a side:\n${out}")
endif()
