# Run by cpack on each package it has made, before copying it out
# (CPACK_POST_BUILD_SCRIPTS): the ar members of a .deb (debian-binary,
# control.tar.*, data.tar.*) carry the modes their files had, which the
# umask of whoever runs cpack decides; each is set to rw-r--r--, as
# dpkg-deb writes them. ar's format: "!<arch>\n", then for each member a
# 60-byte header of text fields (its mode, 8 characters of octal, at 40;
# its length, 10 characters, at 48; "`\n" at 58) and its bytes, padded to
# an even length.
set(mode_field ${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode)
file(WRITE ${mode_field} "100644  ")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE ${deb} size)
  file(READ ${deb} magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb} is not an ar archive")
  endif()
  set(at 8)
  while(at LESS size)
    file(READ ${deb} header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 12 tail)
    if(NOT tail MATCHES "^([0-9]+) *`\n$")
      message(FATAL_ERROR "${deb}: no ar member header at byte ${at}")
    endif()
    set(length ${CMAKE_MATCH_1})
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND dd of=${deb} bs=1 seek=${mode_at} conv=notrunc status=none
                    INPUT_FILE ${mode_field} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${deb}: could not set the mode of the ar member at byte ${at}")
    endif()
    math(EXPR at "${at} + 60 + ${length} + ${length} % 2")
  endwhile()
endforeach()
file(REMOVE ${mode_field})
