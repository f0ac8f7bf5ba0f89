# Self-test suite tests (included by tests/app/CMakeLists.txt).
if(QS_BUILD_UI)
  qs_add_test(self_test_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/self_test_test.cpp LIBS qs_app LABELS unit)
  add_dependencies(self_test_test quillstead)
endif()
