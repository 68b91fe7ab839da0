# The include check of the layers, run at build time:
#   cmake -DROOT=<source dir> -DLAYERS=base,text,... [-DINNER=<folder>
#         -DINNER_LAYERS=.,a,b,...] -DSTAMP=<file> -P layer_check.cmake
# Every #include "<folder>/..." in a file of a layer folder must name that
# folder or one listed before it in LAYERS (bottom to top). With INNER, the
# sub-folders of that layer folder are held the same way: every
# #include "<INNER>/<sub>/..." (or "<INNER>/<file>", the sub-folder ".") in
# a file of <INNER>/ must name the file's own sub-folder or one listed
# before it in INNER_LAYERS, and every sub-folder must be listed. Any other
# ends the build with one line per offending include.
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

# The inner order of one layer folder.
if(INNER)
  string(REPLACE "," ";" INNER_LAYERS "${INNER_LAYERS}")
  # "<INNER>/x" for a sub-folder x, "<INNER>/" for the folder itself.
  function(inner_name sub out)
    if(sub STREQUAL ".")
      set(${out} "${INNER}/" PARENT_SCOPE)
    else()
      set(${out} "${INNER}/${sub}/" PARENT_SCOPE)
    endif()
  endfunction()
  set(unplaced "")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ROOT}/${INNER}
       ${ROOT}/${INNER}/*.h ${ROOT}/${INNER}/*.cpp ${ROOT}/${INNER}/*.def ${ROOT}/${INNER}/*.y)
  foreach(f ${files})
    if(f MATCHES "^([a-z_]+)/")
      set(own ${CMAKE_MATCH_1})
    else()
      set(own ".")
    endif()
    list(FIND INNER_LAYERS ${own} olevel)
    if(olevel LESS 0)
      # Said once per folder.
      if(NOT own IN_LIST unplaced)
        list(APPEND unplaced ${own})
        string(APPEND bad "  ${INNER}/${own}/: has no place in the inner order\n")
      endif()
      continue()
    endif()
    file(STRINGS ${ROOT}/${INNER}/${f} incs REGEX "^[ \t]*#[ \t]*include[ \t]*\"${INNER}/")
    foreach(inc ${incs})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"${INNER}/([^\"]*)\".*$" "\\1" path "${inc}")
      if(path MATCHES "^([a-z_]+)/")
        set(target ${CMAKE_MATCH_1})
      else()
        set(target ".")
      endif()
      list(FIND INNER_LAYERS ${target} tlevel)
      if(tlevel LESS 0 OR tlevel GREATER olevel)
        string(STRIP "${inc}" inc)
        inner_name(${own} own_name)
        inner_name(${target} target_name)
        if(tlevel LESS 0)
          string(APPEND bad "  ${INNER}/${f}: ${inc}: ${target_name} has no place in the inner order\n")
        else()
          string(APPEND bad "  ${INNER}/${f}: ${inc}: ${own_name} sits below ${target_name}\n")
        endif()
      endif()
    endforeach()
  endforeach()
  if(bad)
    set(order "")
    foreach(sub ${INNER_LAYERS})
      inner_name(${sub} name)
      string(APPEND order " ${name}")
    endforeach()
    message(FATAL_ERROR "layer check: these includes run up the inner order of ${INNER}/ "
            "(bottom to top:${order}; a sub-folder includes only its own and lower ones):\n${bad}")
  endif()
endif()
file(TOUCH ${STAMP})
