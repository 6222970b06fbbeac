# The NFC test reads Unicode's normalisation conformance data, which Debian ships packed.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testdata)
set(lw_normalization_test ${CMAKE_BINARY_DIR}/testdata/NormalizationTest.txt)
add_custom_command(
  OUTPUT ${lw_normalization_test}
  COMMAND Python3::Interpreter -c
          "import bz2, sys; open(sys.argv[2], 'wb').write(bz2.open(sys.argv[1]).read())"
          ${LW_UNICODE_DIR}/NormalizationTest.txt.bz2 ${lw_normalization_test}
  DEPENDS ${LW_UNICODE_DIR}/NormalizationTest.txt.bz2
  COMMENT "Unpacking Unicode's normalisation test data"
  VERBATIM)
add_custom_target(lw_normalization_test_data DEPENDS ${lw_normalization_test})
add_dependencies(nfc_test lw_normalization_test_data)
