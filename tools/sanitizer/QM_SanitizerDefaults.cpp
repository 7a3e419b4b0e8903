// Defaults of the sanitizer build (cmake -DQM_SANITIZE=ON), linked into every
// program and library of that build so that they hold wherever a program
// runs: under CTest, during test discovery at build time, or by hand.
//
// Leak suppressions name third-party code only. Each one matches a frame of
// the allocating stack; where a library is built without frame pointers the
// stack stops at its first frame, so the entry names that function. None of
// them can match an allocation our own code makes directly: a leaked object
// of ours is still reported through its own frame even when the library
// parts it holds are suppressed.

// Weak: a library built whole from a static archive carries this object twice
// (once in the archive, once linked directly), and the two copies are one.
#define QM_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used, weak))

QM_SANITIZER_HOOK const char* __lsan_default_suppressions()
{
    return
        // Qt 5.15's offscreen platform plugin never deletes the screen it
        // registers: the platform screen, its QScreen, the QScreen's object
        // data and weak-pointer block, and the plugin's own screen parts
        // stay behind when QApplication is destroyed.
        "leak:libqoffscreen.so\n"
        "leak:QScreen::QScreen\n"
        "leak:QPlatformScreen::QPlatformScreen\n"
        "leak:QWindowSystemInterface::handleScreenAdded\n"
        "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
        "leak:QObject::QObject\n"
        // libdbus (loaded by Qt's platform theme and accessibility bridge
        // on X) keeps a 1 KiB block of its own after its connection is
        // shared and never closed; the library is built without frame
        // pointers, so the stack stops in it.
        "leak:libdbus-1.so\n";
}

// The list of suppressions used would follow every clean run.
QM_SANITIZER_HOOK const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

// Where an undefined operation happened, not only the line that did it.
QM_SANITIZER_HOOK const char* __ubsan_default_options()
{
    return "print_stacktrace=1";
}
