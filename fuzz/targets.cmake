# Every fuzz target and the libraries it needs, in one place: fuzz/CMakeLists.txt builds them
# for libFuzzer, tests/fuzz as plain programs that replay the stored inputs.
set(IR_PCD_FUZZ_TARGET_NAMES
  image_pac four_base profile storage typed_io file_info extension sixteen_base import
  sixty_four_base_walk)
set(IR_PCD_FUZZ_LIBS_image_pac ir_pcd_access)
set(IR_PCD_FUZZ_LIBS_four_base ir_pcd_access ir_pcd_writer)
set(IR_PCD_FUZZ_LIBS_profile ir_profile)
set(IR_PCD_FUZZ_LIBS_storage ir_storage)
set(IR_PCD_FUZZ_LIBS_typed_io ir_typed_io)
set(IR_PCD_FUZZ_LIBS_file_info ir_filter)
set(IR_PCD_FUZZ_LIBS_extension ir_pcd_access ir_pcd_extension ir_pcd_writer)
set(IR_PCD_FUZZ_LIBS_sixteen_base ir_pcd_access ir_pcd_writer)
set(IR_PCD_FUZZ_LIBS_import ir_filter)
set(IR_PCD_FUZZ_LIBS_sixty_four_base_walk ir_pcd_access)
