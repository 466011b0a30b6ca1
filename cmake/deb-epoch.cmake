# Run by cpack once the package's files are staged, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): SOURCE_DATE_EPOCH, which the DEB generator
# gives every time in the package, is the configuration's choice (the file
# CPACK_LUMITRIO_EPOCH_FILE, see LUMITRIO_SOURCE_DATE_EPOCH in
# CMakeLists.txt) unless cpack's own environment sets it. Read here, after
# the build step that cpack runs first, since that step configures again
# when HEAD has moved; and set here, not in the project's CPack
# configuration file, so that the step does not find it in its environment
# and take it for the builder's.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  file(STRINGS ${CPACK_LUMITRIO_EPOCH_FILE} epoch REGEX "^[0-9]+$")
  if(NOT epoch)
    message(FATAL_ERROR "${CPACK_LUMITRIO_EPOCH_FILE} holds no time: configure again")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
