// libir_pcd.so is made of its component archives; this file only gives the target a source.
