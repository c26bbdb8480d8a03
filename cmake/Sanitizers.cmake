# IMPORTERS_SANITIZE=address,undefined (or thread) instruments every target.
if(IMPORTERS_SANITIZE)
  add_compile_options(-fsanitize=${IMPORTERS_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${IMPORTERS_SANITIZE})
  if(IMPORTERS_SANITIZE MATCHES "thread")
    # The thread sanitizer's runtime finds the program's suppressions
    # (metahost's content_type.cpp) only when the program exports them. Only
    # programs: in a shared object the option turns -Bsymbolic into a dynamic
    # list, and the module no longer says it binds its own references.
    add_link_options(
      "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--export-dynamic-symbol=__tsan_default_suppressions>")
  endif()
endif()
