// The texts of pcdtool's help and of its manual page, which is made from the same texts.
#pragma once

namespace ir::pcdtool::help {

// Holds all the wording that the help and the manual page share, as compile-time constants with no
// functions or mutable state. Prose sits in plain strings and in Section objects, and each
// subcommand is one Command whose address is listed in kCommands at the end. That table, not the
// order of the declarations, fixes the order in which commands appear, so a new Command also needs
// an entry there. Some texts lean on each other: convert's details cite the section titles word
// for word, and its sharding and extension-folder rules are taken up again by check, encode and
// import. The strings follow small layout rules (line feeds, a double space in examples) that
// edits have to keep.
inline constexpr const char *kProgram = "Photo CD Image Pac tool";

// One paragraph, so it holds no line feed. Adjacent literals are joined with nothing between them:
// the space that ends each piece is what keeps two words apart, here and in all the longer texts
// below.
inline constexpr const char *kDescription =
    "pcdtool reads Photo CD discs and their Image Pacs through the ir_pcd toolkit: it describes "
    "discs and pictures, converts them (one, or a whole shelf of discs at once) into PNG, TIFF, "
    "JPEG, PPM/PGM or the raw YCC planes of the disc, draws contact sheets, and writes Image Pacs "
    "of "
    "its own.";

// Sections of the manual page of their own, after the commands.
struct Section {
  // A heading in capitals. The details of kConvert send the reader to both titles by name, so a
  // title changed here has to be changed there too.
  const char *title;
  // The last paragraph has no line feed after it, so splitting at line feeds gives no empty
  // paragraph at the end.
  const char *text;  // paragraphs separated by line feeds
};

// The figures hang on one scale, 255 x 1.3584 = 346.392, and change together if the luma
// coefficient does. The clipping limit follows from it: Y 241 gives a sum of 327.4, still below
// 328, and Y 242 gives 328.7. So does the remark on half brightness: reference white lies at 255 /
// 346.392 = 0.736 of full scale, which the sRGB curve turns into about 0.50 of the light of the
// profile's white.
inline constexpr Section kSixteenBitSection = {
    "16-BIT PICTURES",
    "convert --depth 16 writes PNG or TIFF with 16 bits per sample. The picture is decoded as "
    "its unconverted Y, C1 and C2 samples and converted with the same coefficients, colour "
    "buttons and scene balance as the 8-bit rendering, but in floating point and without the "
    "tone map, whose highlights end in 8-bit white (the default rendering clips every sum from "
    "328 up, Y 242 and above for grey).\n"
    "Each channel's sum is scaled by 65535 / 346.392, 346.392 being the sum of the brightest "
    "luma (Y 255 x 1.3584): black is 0, reference white (the sum 255, which the 8-bit rendering "
    "shows as 229) is 48245, and Y 255 is 65535, so the whole luma range fits with headroom "
    "above reference white. Negative sums (colours outside the primaries) give 0, and sums above "
    "the full scale, which only saturated bright colours reach, give 65535.\n"
    "The embedded ICC profile (made with Little CMS) has the sRGB primaries and white point and "
    "the sRGB curve stretched by the same factor: a sample s stands for the sRGB value s x "
    "346.392 / 255, and the profile's white is the sample 65535. A colour-managed reader therefore "
    "shows reference white at about half the brightness of the profile's white and keeps every "
    "highlight; a reader that ignores profiles shows the picture darker than the 8-bit one. The "
    "8-bit rendering (--depth 8, the default) carries the sRGB profile in PNG, TIFF and JPEG."};

// The quoted keys are those stored in outputs, and a batch compares them before it skips a
// picture; rewording them here does not rename them in files already written. The escapes keep
// each record on one line even when a path holds a line feed. They are doubled in the source so
// that the reader sees the backslashes: four give two on the page, while the single \n that ends
// the literal is a real paragraph break.
inline constexpr Section kSourceSection = {
    "SOURCES AND TEXTS",
    "Every picture convert writes records what it was made from: the text \"Source file\" (the "
    "Image Pac's absolute path, or - for standard input), \"Source bytes\" (its size) and "
    "\"Source head CRC-32\" (a check value of its first 22 sectors: the header sectors and the "
    "Base/16 picture), after a \"Description\". PNG holds each text as an iTXt chunk (UTF-8); "
    "TIFF holds them as lines \"key: value\" in ImageDescription, JPEG in a comment marker, PPM "
    "and PGM as header comments, and a .ycc file, which has no header, in the file OUT.ycc.txt "
    "beside it. In those lines a backslash, line feed and carriage return of a value are written "
    "\\\\, \\n and \\r.\n"
    "A batch skips a picture whose output exists only when the output records the same path, "
    "size and check value. An output made from another picture (a second disc converted into the "
    "same folder, or the same disc at another path), or one that records no source, fails its "
    "picture with a message suggesting --name '{disc}-{number}', which gives each disc's "
    "pictures names of their own, or --overwrite, which replaces the output.\n"
    "Outputs of a pcdtool from before these records, and files written by other programs, "
    "record no source: the message says the output \"was made without a source record\". "
    "For a folder converted by an older pcdtool, run the batch once with --overwrite; the "
    "outputs it writes record their source, and later runs skip them."};

// One status per line, number first. 130 is the shell's 128 + 2 for SIGINT, and SIGTERM is given
// the same number rather than 143, so a script cannot tell the two apart by status.
inline constexpr const char *kExitStatus =
    "0: everything asked for was done (pictures already converted count as done).\n"
    "1: some work failed: an unreadable picture, a resolution not held, a file that cannot be "
    "written. A batch reports each failed picture and converts the rest.\n"
    "2: the command line was not understood.\n"
    "130: stopped by Ctrl-C (SIGINT) or SIGTERM; unfinished outputs are removed.";

// An aggregate filled by position from four fields of the same type: two strings in the wrong
// order still compile and only show up as garbled help. The pointers refer to string literals,
// which live as long as the program, so nothing is owned or freed.
struct Command {
  // The word typed after "pcdtool"; the examples spell it out again, so renaming a command means
  // editing them as well.
  const char *name;
  const char *summary;   // one line, for the list of commands
  // Empty means "", as in kSample, not a null pointer.
  const char *details;   // shown in the command's own help; may be empty
  // The first double space ends the command, so the command itself may hold only single spaces:
  // "pcdtool check /media/cdrom  every picture of the disc" splits after cdrom.
  const char *examples;  // one example per line: the command, two spaces, what it does
};

inline constexpr Command kInfo = {
    "info", "Describe an Image Pac, a disc information file or a whole disc",
    "An Image Pac: version (major.minor), orientation, the resolutions it holds (its extension "
    "set included) with their sizes, and its non-empty header fields. A disc (its root, "
    "PHOTO_CD or IMAGES folder): the fields of PHOTO_CD/INFO.PCD, then every picture of "
    "PHOTO_CD/IMAGES. A folder without pictures fails. info reads only the headers: it is no "
    "check that the pictures decode (pcdtool check decodes them). With --json every string is "
    "the text or path itself: UTF-8 as it is (escaped where JSON asks), and each byte of a "
    "name that is not UTF-8 written as the escape \\udcXX (XX the byte, 80 to ff), the "
    "surrogateescape convention, so the path is rebuilt exactly: in Python "
    "os.fsencode(json.load(f)[\"file\"]).",
    "pcdtool info /media/cdrom/PHOTO_CD/IMAGES/IMG0001.PCD  one picture\n"
    "pcdtool info /media/cdrom  the disc and every picture on it\n"
    "pcdtool info --json /media/cdrom > disc.json  the same for scripts"};

// Each size doubles both sides of the one before, from 768 x 512 to 6144 x 4096. Only 64Base has
// no upright form, and only it writes a folder next to the file: big.pcd comes with big/, and an
// existing big/ is refused.
inline constexpr Command kEncode = {
    "encode", "Encode a PNG picture of Base, 4Base, 16Base or 64Base size as an Image Pac",
    "The PNG is 768 x 512 (Base), 1536 x 1024 (4Base), 3072 x 2048 (16Base) or 6144 x 4096 "
    "(64Base), or upright (512 x 768, 1024 x 1536, 2048 x 3072), stored turned so that readers "
    "show it upright; a 64Base picture is taken only as 6144 x 4096. The Image Pac holds every "
    "resolution up to the picture's own. A 64Base picture gives an Image Pac up to 16Base and "
    "its extension set (INFO.IPE, 64BASE/INFO.IC and data files) in a folder beside it named as "
    "OUT.pcd without its extension, where convert finds it; that folder must not exist yet.",
    "pcdtool encode holiday.png holiday.pcd  an Image Pac of the picture, up to its size\n"
    "pcdtool encode big.png big.pcd  a 6144 x 4096 picture: big.pcd and the folder big/"};

// The only command with no details; its summary and examples have to say everything.
inline constexpr Command kSample = {
    "sample", "Write the built-in sample Image Pac and describe it", "",
    "pcdtool sample sample.pcd  the sample, described on standard output\n"
    "pcdtool sample --highest 16base sample.pcd  the sample with 4Base and 16Base as well"};

// Shards count from 0: with N = 16, run 3 takes pictures 3, 19, 35 and so on, which covers
// everything once only if all runs see the same sorted list. The floor of one thread matters
// because PngWriter reads 0 as "choose for yourself": 4 processors over 8 workers would otherwise
// give 0, and each worker would take several threads. A Base .ycc is 3 x 768 x 512 = 1179648
// bytes, with nothing inside to tell its width. The sbatch example needs its single quotes, so
// that each task, not the submitting shell, expands the variable.
inline constexpr Command kConvert = {
    "convert",
    "Decode one picture or a whole batch into PNG, TIFF, JPEG, PPM/PGM or raw YCC planes",
    "With one Image Pac and an "
    "output file name: that picture (at its highest resolution unless -r says otherwise; 64Base "
    "from the extension set beside it, as below, or in the folder --extension names). With "
    "files and folders "
    "(a disc's root, its PHOTO_CD or IMAGES folder, found whatever the letter case) and "
    "--output-dir (or a folder as the last name: one that exists, or a name ending in /): every "
    "picture, at the highest "
    "resolution it holds (64Base when its extension set lies beside it, in IMAGES/IMGnnnn/ or "
    "PHOTO_CD/IPE/IMGnnnn/), skipping pictures whose output exists, in parallel worker "
    "processes, with a progress bar on standard error and a summary at the end. Outputs that "
    "exist are skipped only when they record this very picture as their source (see SOURCES AND "
    "TEXTS in the manual page). A .ycc file "
    "holds the Y plane, then C1, then C2, each width x height bytes, no header: the disc's own "
    "encoding with chroma at full size. JPEG is written by libjpeg-turbo (--quality, default "
    "92); --depth 16 gives 16-bit PNG or TIFF with the highlights above reference white kept "
    "(see 16-BIT PICTURES in the manual page). The input - reads the Image Pac from standard "
    "input, the output - writes the picture to standard output, its type named by --to. PNG is "
    "compressed on several threads, fast by default (--png-compression for smaller files); "
    "in a batch the workers share the processors: each compresses on processors / workers "
    "threads, at least one, the processors being those the run may use (a Slurm task's or a "
    "container's CPU set). "
    "In a batch -r names the highest resolution wanted: a "
    "picture that holds less is converted at its own highest. A damaged picture fails unless "
    "--salvage is given; then the rows that decode are kept exactly and the others are filled "
    "from the highest lower resolution that decodes there, enlarged with the toolkit's own "
    "interpolation (the picture without the missing residuals); the report, standard error "
    "and the picture's text (PNG and TIFF) say \"salvaged\", which rows were filled and from "
    "what. --shard K/N divides a batch between N independent runs (a Slurm job array, GNU "
    "parallel over ssh, a Kubernetes indexed Job): run K takes the pictures K, K+N, K+2N ... "
    "of the batch's list sorted by path, so the N runs convert every picture exactly once; "
    "each run skips what is already converted, so a run that failed is simply run again.",
    "pcdtool convert IMG0001.PCD img1.png  one picture, at the highest resolution it holds\n"
    "pcdtool convert -r 16base -t rotate-90 IMG0001.PCD img1.tif  16Base, turned\n"
    "pcdtool convert -r 64base --extension IPE/IMG0001 IMG0001.PCD img1.png  64Base, its "
    "extension set named\n"
    "pcdtool convert /media/cdrom -o ~/photos  the whole disc, highest resolutions, PNG\n"
    "pcdtool convert disc1 disc2 -o out --name '{disc}-{number}' --to tif -j 4  two discs\n"
    "pcdtool convert -r base --to ycc /media/cdrom -o planes  the raw YCC planes\n"
    "pcdtool convert -r 16base --depth 16 IMG0001.PCD img1.png  16 bits, highlights kept\n"
    "pcdtool convert -r 16base --quality 85 IMG0001.PCD img1.jpg  JPEG\n"
    "pcdtool convert -r 4base --to png - - < IMG0001.PCD > img1.png  a pipe in and out\n"
    "pcdtool convert --salvage IMG0007.PCD img7.png  a damaged picture, its bad rows filled\n"
    "sbatch --array=0-15 --wrap 'pcdtool convert --shard $SLURM_ARRAY_TASK_ID/16 /archive -o "
    "/converted'  a Slurm job array of 16 tasks, each converting a sixteenth of the archive"};

// K counts from 0 as in convert, hence 2/8 is the third run and takes pictures 2, 10, 18. A
// damaged row is numbered as stored, which for a turned picture is not the row seen on the upright
// image.
inline constexpr Command kCheck = {
    "check", "Decode every resolution of every picture and report the damage",
    "Each picture is decoded at every resolution it holds, its extension set included, and "
    "reported as whole, or with the resolutions that are whole and, for each damaged one, the "
    "first row (as stored) that does not decode and why: a file cut short, a damaged section. "
    "Exit status 0 when every picture is whole, 1 otherwise. --shard K/N checks every Nth "
    "picture of the sorted list from the Kth on, as convert does.",
    "pcdtool check /media/cdrom  every picture of the disc\n"
    "pcdtool check IMG0001.PCD IMG0002.PCD  two pictures\n"
    "pcdtool check --shard 2/8 /archive  the third of eight runs over an archive"};

// Because existing files are kept, pictures added later do not reach an old OVERVIEW.PCD without
// --overwrite. In the second example the folder is no disc, so the files land in it directly and
// contact is given the overview's own path.
inline constexpr Command kDisc = {
    "disc", "Write INFO.PCD and OVERVIEW.PCD for a folder of Image Pacs",
    "For a disc copied without its disc files, or a folder of Image Pacs put together by hand: "
    "OVERVIEW.PCD holds every picture's Base/16 image as its Image Pac stores it, in the order "
    "of the sorted names (so contact can draw the sheet), and INFO.PCD is a disc information "
    "file of version 0.5 with its other bytes zero. They go into the disc's PHOTO_CD folder, "
    "or into the folder itself. A file that exists is kept (only the missing one is written) "
    "unless "
    "--overwrite is given.",
    "pcdtool disc copied-disc  PHOTO_CD/INFO.PCD and PHOTO_CD/OVERVIEW.PCD of a copied disc\n"
    "pcdtool disc pictures && pcdtool contact pictures/OVERVIEW.PCD sheet.png  a sheet of a "
    "folder"};

// Six to a row is the default, stated only in the example: 100 pictures make 17 rows, or 10 rows
// with --columns 10.
inline constexpr Command kContact = {
    "contact", "Draw a contact sheet of every picture of a disc",
    "The pictures come from the disc's overview file (PHOTO_CD/OVERVIEW.PCD), each turned "
    "upright as its Image Pac in PHOTO_CD/IMAGES says, with its number beneath; the sheet is a "
    "PNG file.",
    "pcdtool contact /media/cdrom sheet.png  the disc's pictures, six to a row\n"
    "pcdtool contact --columns 10 /media/cdrom sheet.png  ten to a row"};

inline constexpr Command kImport = {
    "import", "Import a picture through the host import filter and the output driver",
    "As a host application does it: the filter library loaded through the "
    "loader, its setup set by escape, ImportFile into the output driver libvq_unx2.so (found "
    "beside libir_pcd.so, then along LD_LIBRARY_PATH and PATH, and failing those the one that "
    "came with pcdtool: beside it, in its prefix's library folder or in the build tree), which "
    "writes the .png or .ppm file. A progress bar goes to standard error; Ctrl-C stops the import "
    "(exit status 130, no file left). "
    "With -r 64base the "
    "filter reads the picture and its extension set (a folder named as the picture without its "
    "extension, beside it or in PHOTO_CD/IPE/) into memory; without a set it imports the "
    "highest resolution the picture holds.",
    "pcdtool import IMG0001.PCD img1.png  the highest resolution it holds, as convert\n"
    "pcdtool import -r base -t rotate-90 IMG0001.PCD img1.ppm  Base, turned\n"
    "pcdtool import -r 64base IMG0001.PCD img1.png  64Base, with IMG0001/ beside it"};

// Every command, in the order of the help and the manual page.
inline constexpr const Command *kCommands[] = {&kInfo,    &kCheck,   &kEncode, &kSample,
                                               &kConvert, &kContact, &kDisc,   &kImport};

}  // namespace ir::pcdtool::help
