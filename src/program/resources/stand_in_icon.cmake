# Until icons/icon.ico exists, the build makes a plain icon of the six sizes the real
# one holds, in the build folder only.
if(NOT EXISTS ${lw_icon})
  find_program(LW_MAGICK NAMES convert magick)
  if(NOT LW_MAGICK)
    message(FATAL_ERROR "icons/icon.ico is missing and ImageMagick is not there to stand in for it")
  endif()
  execute_process(
    COMMAND ${LW_MAGICK} -size 256x256 xc:#2563eb -define icon:auto-resize=256,64,48,32,24,16 ${lw_icon}
    RESULT_VARIABLE lw_magick_result)
  if(NOT lw_magick_result EQUAL 0)
    message(FATAL_ERROR "Could not make a stand-in icon with ${LW_MAGICK}")
  endif()
endif()
