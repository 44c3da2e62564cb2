# Warnings apply to our own sources only: JUCE's module sources are compiled in the same
# targets but keep their own (GCC 12 raises false positives inside juce_ListenerList.h).
function(jovrin_own_warnings target)
  get_target_property(srcs ${target} SOURCES)
  foreach(src IN LISTS srcs)
    if(src MATCHES "^${CMAKE_SOURCE_DIR}/(Source|Library|tests|bench|tools)/")
      set_property(SOURCE ${src} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -Wall -Wextra)
    endif()
  endforeach()
endfunction()

