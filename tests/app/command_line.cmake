# The dump mode's formatting, the import front end with the plain-text import, and the
# executable's command line run as a child process (included by tests/app/CMakeLists.txt).
qs_add_test(dump_format_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dump_format_test.cpp LIBS qs_app)
qs_add_test(import_front_end_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/import_front_end_test.cpp
  LIBS qs_import PkgConfig::LIBZIP)
qs_add_test(command_line_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp LIBS qs_model)
add_dependencies(command_line_test quillstead)
qs_add_test(gui_module_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_module_test.cpp)
add_dependencies(gui_module_test quillstead)
if(TARGET quillstead_gui)
  target_compile_definitions(gui_module_test PRIVATE
    QS_GUI_MODULE="$<TARGET_FILE:quillstead_gui>"
    QS_GUI_MODULE_DIR="$<TARGET_PROPERTY:quillstead,QS_GUI_MODULE_DIR>")
endif()
