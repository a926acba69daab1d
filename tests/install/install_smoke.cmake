# cmake -DBUILD_DIR=... -DPREFIX=... [-DPYTHON=... -DPYTHON_DIR=...] -P install_smoke.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()

execute_process(COMMAND ${PREFIX}/bin/velkor-modem --version
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "velkor-modem 1.1.0\n")
  message(FATAL_ERROR "installed velkor-modem --version: status ${status}, '${out}' '${err}'")
endif()

if(PYTHON)
  string(CONCAT check "import _core, sys; assert _core.__file__.startswith(sys.argv[1]), _core.__file__; "
            "assert _core.sample_rate() == 18000; "
            "assert _core.rx(_core.tx(b'installed')) == b'installed'")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PREFIX}/${PYTHON_DIR}
                          ${PYTHON} -c "${check}" ${PREFIX}/${PYTHON_DIR}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "importing the installed _core failed: ${out}${err}")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
