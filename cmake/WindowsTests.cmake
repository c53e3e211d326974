# What of the test suite the Windows build runs under Wine, and what it leaves to the Linux build.
#
# The test programs of the deliverables (the folders in TARNWICK_WINDOWS_TESTED) are built for
# Windows too, and their cases run through Wine, except:
#   - programs listed in TARNWICK_WINDOWS_LINUX_ONLY;
#   - cases matched by TARNWICK_WINDOWS_FILTER_<program>, a GoogleTest negative filter.
# Each entry says why. The stand-ins' own tests (platform/) run in the Linux build only: on
# Windows the stand-ins serve the deliverables' tests, which exercise them there. A program left
# out is configured, but not built by default and not registered with ctest. Test programs also
# get platform/win32/native: a private HKEY_LOCAL_MACHINE per TarnwickStore_Open, and the POSIX
# calls they use (posix_compat.h).

set(TARNWICK_WINDOWS_TESTED hal hal_service_support installer platform/win32/native)

set(TARNWICK_WINDOWS_LINUX_ONLY
  # Reads the ELF dynamic symbol table and loads with dlopen; dll_windows_test reads the PE
  # export tables and loads the DLL with LoadLibrary instead.
  hal_plugin_test
  # Every case fails the Nth call of the Win32 subset in turn.
  service_fault_loop_test
  # The installer's own test programs run install against the Win32 subset's test face: boards
  # plugged in and devices listed from the system store, files in its sandbox, restarts recorded,
  # virtual sleeps, failures injected, the 64-bit stand-in reached through the sandbox's paths.
  # installer_windows_test runs install against Windows' own API instead (see its cases).
  installer_transcript_test
  installer_x64_test
  installer_console_test
  installer_process_test
  installer_fault_test
)

# Failures injected into the Win32 subset exist only over the Linux system store.
set(TARNWICK_WINDOWS_FILTER_hal_fault_loop_test "-FaultLoop.StartUpSurvivesEveryRegistryFailure")
# Its keys' paths come near the registry's length limit; the key that stands in for
# HKEY_LOCAL_MACHINE (under HKEY_CURRENT_USER) makes their real paths longer than that.
set(TARNWICK_WINDOWS_FILTER_service_registry_test
  "-RegistryTest.APathThatDoesNotFitFailsItsStepInsteadOfNamingAnotherKey")
# The wait for the host's service sets the service's state as the service's own process would,
# and counts virtual sleeps; Windows' service control and Sleep have no such face (and its
# services are the whole machine's, not the test's). The event log is read back from what the
# library reported through it (see platform/win32/native/tarnwick_store.h).
set(TARNWICK_WINDOWS_FILTER_service_discovery_test "-Cases/ServiceWait.*")
# The host stand-in throws out of MTpal_GetNextEvent. Each module links the compiler's runtime
# statically, so an exception cannot pass from MT_PalApi.dll into the HAL's DLL (the program is
# terminated); a real host is not built with this compiler at all.
set(TARNWICK_WINDOWS_FILTER_hal_pump_test "-PumpTest.ExceptionFromTheHostIsLoggedAndTheLoopGoesOn")

# Called by tarnwick_add_test for each test program of the Windows build. Sets `run` to whether
# the program's cases run under Wine, and `filter` to the GoogleTest filter for them ("" = all).
function(tarnwick_windows_test name run filter)
  set(${filter} "${TARNWICK_WINDOWS_FILTER_${name}}" PARENT_SCOPE)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/tests$" "" folder "${folder}")
  if(NOT folder IN_LIST TARNWICK_WINDOWS_TESTED OR name IN_LIST TARNWICK_WINDOWS_LINUX_ONLY)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    set(${run} OFF PARENT_SCOPE)
    return()
  endif()
  set(${run} ON PARENT_SCOPE)
  target_link_libraries(${name} PRIVATE tarnwick_test_native)
  target_compile_options(${name} PRIVATE
    "SHELL:-include ${PROJECT_SOURCE_DIR}/platform/win32/native/posix_compat.h")
endfunction()
