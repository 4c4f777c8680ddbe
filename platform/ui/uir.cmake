# kx_add_uir(TARGET NAMESPACE OUTPUT FORMS...)
#
# Packs the forms into the binary resource file OUTPUT (beside the programs,
# in the build's bin/) and generates <TARGET>_ids.h, the panel and control
# identifiers in namespace NAMESPACE, for the INTERFACE library TARGET that
# the program links. Both come from one numbering (uir_ids).
function(kx_add_uir target namespace output)
  set(forms ${ARGN})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}_gen)
  set(header ${gen}/${target}_ids.h)
  set(index ${gen}/index)
  set(qrc ${gen}/${target}.qrc)
  set(files "")
  set(abs_forms "")
  foreach(form IN LISTS forms)
    get_filename_component(abs ${form} ABSOLUTE)
    get_filename_component(name ${form} NAME)
    list(APPEND abs_forms ${abs})
    string(APPEND files "    <file alias=\"${name}\">${abs}</file>\n")
  endforeach()
  file(WRITE ${qrc}.in "<!DOCTYPE RCC><RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n    <file alias=\"index\">${index}</file>\n${files}  </qresource>\n</RCC>\n")
  configure_file(${qrc}.in ${qrc} COPYONLY)
  add_custom_command(OUTPUT ${header} ${index}
                     COMMAND uir_ids ${header} ${index} ${namespace} ${abs_forms}
                     DEPENDS uir_ids ${abs_forms}
                     COMMENT "Numbering the panels of ${target}")
  set(out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${output})
  add_custom_command(OUTPUT ${out}
                     COMMAND Qt6::rcc --binary ${qrc} -o ${out}
                     DEPENDS ${qrc} ${index} ${abs_forms}
                     COMMENT "Packing the panels into ${output}")
  add_custom_target(${target}_files DEPENDS ${header} ${out})
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${gen})
  add_dependencies(${target} ${target}_files)
endfunction()
