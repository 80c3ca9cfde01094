# CMake generated Testfile for 
# Source directory: /work/wt/queues
# Build directory: /work/wt/queues/build-rel
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/queues/build-rel/vantelo_tests[1]_include.cmake")
