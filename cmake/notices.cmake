# Writes the page's notices (cmake -P): the template web/page/notices.txt.in filled with
# the project's licence and xterm.js's own, as npm installed it.
#   -DTEMPLATE=notices.txt.in -DPROJECT_LICENSE=LICENSE -DXTERM=<its package folder> -DOUTPUT=notices.txt
foreach(variable TEMPLATE PROJECT_LICENSE XTERM OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "notices.cmake: ${variable} is not given")
  endif()
endforeach()
file(READ ${PROJECT_LICENSE} KVIZOR_LICENSE)
file(READ ${XTERM}/LICENSE XTERM_LICENSE)
file(READ ${XTERM}/package.json xterm_package)
string(JSON XTERM_VERSION GET "${xterm_package}" version)
string(STRIP "${KVIZOR_LICENSE}" KVIZOR_LICENSE)
string(STRIP "${XTERM_LICENSE}" XTERM_LICENSE)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
