# The seven capture profiles: index into the profile table and a tag that
# names the executables and the profile's namespace.
set(GLIMPY_PROFILES 640x360 640x480 1280x720 960x544 352x288 800x448 320x240)

# glimpy_profile_target(<target> <tag>): builds <target> for one profile.
function(glimpy_profile_target target tag)
  list(FIND GLIMPY_PROFILES ${tag} index)
  if(index LESS 0)
    message(FATAL_ERROR "unknown profile ${tag}")
  endif()
  target_compile_definitions(${target} PRIVATE GLIMPY_PROFILE_INDEX=${index} GLIMPY_NS=p${tag})
endfunction()
