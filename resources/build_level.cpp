// The build-level description: vendor, version and description text, kept
// in every executable as an ELF note (readelf -n) whose text is also the
// marked string "@#vendor:version#@description" that strings(1) shows.
// Linking the object keeps the note; the commands' --version read its text
// through GlimpyBuildLevel (resources/build_level.h).

// Owner "Velmora", type 1, the marked string as the note's description.
asm(R"(
    .pushsection .note.glimpy.buildlevel, "a", @note
    .balign 4
    .long 2f - 1f
    .long 4f - 3f
    .long 1
1:  .asciz "Velmora"
2:  .balign 4
3:
    .globl GlimpyBuildLevel
    .type GlimpyBuildLevel, @object
GlimpyBuildLevel:
    .asciz "@#Velmora:00.20131007#@ThinkPad W250 - Webcam Test Program"
4:  .balign 4
    .popsection
)");
