# Run by cpack once the package's files are staged, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): every staged directory made rwxr-xr-x.
# install() fixes the files' modes, but the directories it makes keep the
# umask of whoever runs cpack (CMake's default directory permissions pass
# through it).
file(GLOB_RECURSE directories LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(directory IN LISTS directories)
  if(IS_DIRECTORY ${directory} AND NOT IS_SYMLINK ${directory})
    file(CHMOD ${directory} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
