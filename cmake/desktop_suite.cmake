# vurd_desktop_suite(NAME LABEL): the script run.sh of the calling folder drives the whole program
# (the window program, the batch interpreter and our pgp, with the data files) on a real desktop
# it starts itself; it ends with 77 (skipped) when one of the desktop's tools is missing.
function(vurd_desktop_suite name label)
  if(TARGET vurd AND TARGET vurd-batch AND TARGET pgp)
    add_test(NAME ${name}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run.sh $<TARGET_FILE:vurd> $<TARGET_FILE:pgp>)
    set_tests_properties(${name} PROPERTIES LABELS "${label}" SKIP_RETURN_CODE 77 TIMEOUT 300)
  endif()
endfunction()
