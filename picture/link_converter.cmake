# Makes LINK a symbolic link to TARGET when TARGET exists; removes a stale link.
get_filename_component(dir "${LINK}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
if(EXISTS "${TARGET}")
  file(CREATE_LINK "${TARGET}" "${LINK}" SYMBOLIC)
elseif(IS_SYMLINK "${LINK}")
  file(REMOVE "${LINK}")
endif()
