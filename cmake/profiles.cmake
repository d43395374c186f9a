# The seven capture profiles: index into the profile table and a tag that
# names the executables and the profile's namespace.
set(GLIMPY_PROFILES 640x360 640x480 1280x720 960x544 352x288 800x448 320x240)

# glimpy_profile_target(<target> <tag>): builds <target> for one profile.
# The definitions stay private, so a binary may link the code of several
# profiles side by side.
function(glimpy_profile_target target tag)
  list(FIND GLIMPY_PROFILES ${tag} index)
  if(index LESS 0)
    message(FATAL_ERROR "unknown profile ${tag}")
  endif()
  target_compile_definitions(${target} PRIVATE GLIMPY_PROFILE_INDEX=${index} GLIMPY_NS=p${tag})
endfunction()

# glimpy_profile_library(<name> SOURCES ... LINKS ...): one static library
# per profile, glimpy_<name>_<tag>, from the given sources. A link named
# with the suffix @ (e.g. capture@) means the same profile's library of that
# folder.
function(glimpy_profile_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  foreach(tag ${GLIMPY_PROFILES})
    set(target glimpy_${name}_${tag})
    add_library(${target} STATIC ${ARG_SOURCES})
    glimpy_profile_target(${target} ${tag})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    foreach(link ${ARG_LINKS})
      string(REGEX REPLACE "^(.*)@$" "glimpy_\\1_${tag}" resolved ${link})
      target_link_libraries(${target} PUBLIC ${resolved})
    endforeach()
  endforeach()
endfunction()
