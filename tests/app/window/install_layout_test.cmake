# Installs the build into a fresh prefix and checks that the program, its help
# file, the desktop entry and the icon land where a Linux desktop finds them,
# and the mapping server among the helpers in libexec, with the activation
# file that lets the session bus start it from there.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_layout_test.cmake
# Each run installs into a prefix of its own, so runs at the same time do not collide.
string(RANDOM LENGTH 12 run)
set(PREFIX "${PREFIX}-${run}")
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path bin/tavelo share/tavelo/Tavelo.hlp share/applications/tavelo.desktop
             share/icons/hicolor/scalable/apps/tavelo.svg libexec/tavelo/KORVANE.EXE)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(STRINGS "${PREFIX}/share/dbus-1/services/net.tavelo.Automation.KorvaneHub.service" service)
foreach(line "[D-BUS Service]" "Name=net.tavelo.Automation.KorvaneHub" "Exec=${PREFIX}/libexec/tavelo/KORVANE.EXE")
  list(FIND service "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the activation file lacks ${line}: ${service}")
  endif()
endforeach()
file(STRINGS "${PREFIX}/share/applications/tavelo.desktop" entry)
foreach(line "[Desktop Entry]" "Type=Application" "Exec=tavelo" "Icon=tavelo" "Terminal=false")
  list(FIND entry "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
