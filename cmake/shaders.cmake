# GLSL shaders compiled to SPIR-V at build time and embedded as word lists: for a shader "x.frag" the
# target gets "x.frag.inc" on its include path, to be included inside a uint32_t array initialiser.
# vl_embed_shaders(target SOURCES a.vert b.frag ... [VARIANTS out.frag=src.frag:DEFINE ...])
find_program(VL_GLSLC glslc REQUIRED)

function(vl_embed_shaders target)
  cmake_parse_arguments(ARG "" "" "SOURCES;VARIANTS" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_shaders)
  file(MAKE_DIRECTORY ${out_dir})
  set(outputs)
  foreach(src ${ARG_SOURCES})
    get_filename_component(name ${src} NAME)
    list(APPEND jobs "${name}|${src}|")
  endforeach()
  foreach(v ${ARG_VARIANTS})
    string(REPLACE "=" ";" parts ${v})
    list(GET parts 0 name)
    list(GET parts 1 rest)
    string(REPLACE ":" ";" rest ${rest})
    list(GET rest 0 src)
    list(GET rest 1 define)
    list(APPEND jobs "${name}|${src}|${define}")
  endforeach()
  foreach(job ${jobs})
    string(REPLACE "|" ";" job ${job})
    list(GET job 0 name)
    list(GET job 1 src)
    list(GET job 2 define)
    get_filename_component(src ${src} ABSOLUTE)
    get_filename_component(ext ${src} LAST_EXT)
    string(SUBSTRING ${ext} 1 -1 stage)
    set(out ${out_dir}/${name}.inc)
    set(defs)
    if(define)
      set(defs -D${define})
    endif()
    # No shader includes another file, so its source is all it depends on. glslc's dependency file is not
    # used: it leaves the spaces of a path unescaped, and Ninja would then rebuild the shader at every build.
    add_custom_command(OUTPUT ${out}
      COMMAND ${VL_GLSLC} --target-env=vulkan1.3 -fshader-stage=${stage} -O -mfmt=num ${defs} -o ${out} ${src}
      DEPENDS ${src}
      COMMENT "Compiling shader ${name}"
      VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  target_sources(${target} PRIVATE ${outputs})
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
