# IMPORTERS_SANITIZE=address,undefined (or thread) instruments every target.
if(IMPORTERS_SANITIZE)
  add_compile_options(-fsanitize=${IMPORTERS_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${IMPORTERS_SANITIZE})
endif()
