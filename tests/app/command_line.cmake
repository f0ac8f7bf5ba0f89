# The dump mode's formatting, the import front end with the plain-text import, and the
# executable's command line run as a child process (included by tests/app/CMakeLists.txt).
qs_add_test(dump_format_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dump_format_test.cpp LIBS qs_app)
qs_add_test(import_front_end_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/import_front_end_test.cpp
  LIBS qs_import PkgConfig::LIBZIP)
qs_add_test(command_line_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp LIBS qs_model)
add_dependencies(command_line_test quillstead)
