# Tests that write browser clients into the registry: under Wine they share one prefix.
foreach(t discovery_test rescan_test)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES RESOURCE_LOCK lw_browser_clients)
  endif()
endforeach()
