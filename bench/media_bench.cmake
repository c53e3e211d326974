# Voice blocks per second through the running HAL (receive pull, transmit) against a pass-through
# on the same stand-ins.
tarnwick_add_bench(media_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp
  LIBS hal_runtime tnwktald_virtual_board)
