# Run by cpack once the package's files are staged, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): every staged folder made rwxr-xr-x. install()
# fixes the files' modes, but the folders it makes keep the umask of
# whoever runs cpack (CMake's default folder permissions pass through it).
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY ${folder} AND NOT IS_SYMLINK ${folder})
    file(CHMOD ${folder} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
