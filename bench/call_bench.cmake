# Calls set up and torn down through the running HAL against a pass-through on the same stand-ins.
tarnwick_add_bench(call_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/call_bench.cpp
  LIBS hal_runtime tnwktald_virtual_board)
