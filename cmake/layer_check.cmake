# The include check of the layers, run at build time:
#   cmake -DROOT=<source dir> -DLAYERS=base,text,... -DSTAMP=<file> -P layer_check.cmake
# Every #include "<folder>/..." in a file of a layer folder must name that
# folder or one listed before it in LAYERS (bottom to top). Any other ends
# the build with one line per offending include.
cmake_minimum_required(VERSION 3.22)

string(REPLACE "," ";" LAYERS "${LAYERS}")
set(bad "")
set(i 0)
foreach(layer ${LAYERS})
  if(IS_DIRECTORY ${ROOT}/${layer})
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ROOT}
         ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp ${ROOT}/${layer}/*.def ${ROOT}/${layer}/*.y)
    foreach(f ${files})
      file(STRINGS ${ROOT}/${f} incs REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
      foreach(inc ${incs})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*$" "\\1" target "${inc}")
        list(FIND LAYERS ${target} tlevel)
        if(tlevel GREATER i)
          string(STRIP "${inc}" inc)
          string(APPEND bad "  ${f}: ${inc}: ${layer}/ sits below ${target}/\n")
        endif()
      endforeach()
    endforeach()
  endif()
  math(EXPR i "${i} + 1")
endforeach()

if(bad)
  string(REPLACE ";" " " order "${LAYERS}")
  message(FATAL_ERROR "layer check: these includes run up the layers "
          "(bottom to top: ${order}; a folder includes only its own and lower ones):\n${bad}")
endif()
file(TOUCH ${STAMP})
