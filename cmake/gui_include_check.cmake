# Build-time check of the GUI sources (cmake -DGUI_DIRS=<dirs;...> -DLOWER_DIRS=<dirs;...> -P):
# the Qt umbrella headers <QtWidgets>, <QtGui> and <QtCore> are refused (a file including one
# compiles two to three times slower; include each class instead), and the libraries below
# libkrlui never include it.
set(_failed "")
# Adds to _failed every source under `dirs` with a line matching `regex`, with `why`.
function(check_includes dirs regex why)
  foreach(_dir IN LISTS dirs)
    file(GLOB_RECURSE _files ${_dir}/*.h ${_dir}/*.cpp)
    foreach(_file IN LISTS _files)
      file(STRINGS ${_file} _hits REGEX "${regex}")
      if(_hits)
        list(APPEND _failed "${_file}: ${why}: ${_hits}")
      endif()
    endforeach()
  endforeach()
  set(_failed "${_failed}" PARENT_SCOPE)
endfunction()
check_includes("${GUI_DIRS}" "^[ \t]*#[ \t]*include[ \t]*<Qt(Widgets|Gui|Core)(/Qt(Widgets|Gui|Core))?>"
               "umbrella header (include the classes one by one)")
check_includes("${LOWER_DIRS}" "^[ \t]*#[ \t]*include[ \t]*[<\"]libkrlui/" "a library below libkrlui includes it")
if(_failed)
  list(JOIN _failed "\n" _text)
  message(FATAL_ERROR "GUI include check failed:\n${_text}")
endif()
