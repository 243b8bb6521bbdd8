/* A program of a library user: opens an Image Pac through the installed library and prints
   the size of its Base picture. Exit status 0 only when the picture opened and measured. */
#include <stdio.h>

#include <ir_pcd/pcd_image.h>
#include <ir_pcd/stream.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE.pcd\n", argv[0]);
    return 2;
  }
  uint64_t file = 0;
  if (ioFileOpen(argv[1], "r", NULL, &file) != 1 || file == 0) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  PCDimageHandle image = NULL;
  PCDstatus status = PCDopen(file, NULL, &image);
  if (status != pcdSuccess) {
    fprintf(stderr, "not an Image Pac: status %ld\n", (long)status);
    return 1;
  }
  PCDrect size;
  status = PCDsetResolution(image, 3);
  if (status == pcdSuccess) status = PCDgetSize(image, &size);
  if (status == pcdSuccess) printf("%d x %d\n", size.right - size.left, size.bottom - size.top);
  PCDclose(image);
  return status == pcdSuccess ? 0 : 1;
}
