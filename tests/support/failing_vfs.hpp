/*
 * Puts a thin layer between SQLite and its default VFS so that a test can make database writes
 * fail on demand. Registration makes SQLite call _open for new files, which opens the underlying
 * file in the same memory block and hands SQLite a method table owned by the wrapper. From then on
 * calls come in with the outer file, are redirected to the inner one and return its result; _write
 * alone may answer by itself. Create the object before opening the connections under test, call
 * arm() once the setup is written, and close those connections before destroying it.
 */
#pragma once

#include <atomic>
#include <cstring>
#include <new>

#include <sqlite3.h>

namespace korvane::test {

// A SQLite file system over the platform's own whose writes to main database files fail with
// an I/O error while it is armed, as a disk that fills up between the log and the database
// would. Installed as the default for every connection the process opens while it lives.
class FailingMainFileWrites {
  public:
    FailingMainFileWrites() {
        base_ = sqlite3_vfs_find(nullptr);
        // Copying the struct keeps the platform's functions for what isn't overridden below, such
        // as deleting files or resolving paths.
        vfs_ = *base_;
        vfs_.zName = "korvane-test-failing";
        // SQLite allocates this many bytes per open file, so it must cover File plus the base's
        // own structure: if File takes 24 bytes and the base asks for 120, SQLite reserves 144.
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
        vfs_.pAppData = this;
        vfs_.xOpen = &FailingMainFileWrites::_open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    // Open connections still point into vfs_ and methods_, so they must be gone by now.
    // Registering base_ again with 1 makes it the default once more.
    ~FailingMainFileWrites() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(base_, 1);
    }
    // SQLite holds the address of vfs_, and pAppData points back to this object, so a copy would
    // still refer to the original.
    FailingMainFileWrites(const FailingMainFileWrites&) = delete;
    FailingMainFileWrites& operator=(const FailingMainFileWrites&) = delete;

    // Nothing resets the flag: failures last for the rest of the object's life.
    void arm() { armed_ = true; }

  private:
    struct File {
        sqlite3_file base;  // first: SQLite sees this
        FailingMainFileWrites* owner;
        bool main_db;
        // The base's file structure starts right behind File, in the extra space that szOsFile
        // requested.
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static int _open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                     int* out_flags) {
        auto* self = static_cast<FailingMainFileWrites*>(vfs->pAppData);
        auto* f = reinterpret_cast<File*>(file);
        f->owner = self;
        f->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        // SQLite calls xClose after a failed open if pMethods is set, so it stays null until the
        // real file is open.
        f->base.pMethods = nullptr;
        // The base gets its own VFS pointer, because pAppData in vfs_ has been replaced.
        const int rc = self->base_->xOpen(self->base_, name, f->real(), flags, out_flags);
        if (rc != SQLITE_OK || f->real()->pMethods == nullptr) return rc;
        // Every method but xWrite goes straight to the real file; the table is made once.
        if (self->methods_.iVersion == 0) {
            // The copy also carries iVersion, which tells SQLite which optional methods it may
            // call, and being nonzero it marks the table as filled.
            self->methods_ = *f->real()->pMethods;
            self->real_methods_ = f->real()->pMethods;
            self->methods_.xClose = &FailingMainFileWrites::_close;
            // The lambdas capture nothing, as they must convert to plain C function pointers; the
            // target is found from the file argument alone.
            self->methods_.xRead = [](sqlite3_file* p, void* b, int n, sqlite3_int64 o) {
                return _real(p)->pMethods->xRead(_real(p), b, n, o);
            };
            self->methods_.xWrite = &FailingMainFileWrites::_write;
            self->methods_.xTruncate = [](sqlite3_file* p, sqlite3_int64 size) {
                return _real(p)->pMethods->xTruncate(_real(p), size);
            };
            self->methods_.xSync = [](sqlite3_file* p, int sync_flags) {
                return _real(p)->pMethods->xSync(_real(p), sync_flags);
            };
            self->methods_.xFileSize = [](sqlite3_file* p, sqlite3_int64* size) {
                return _real(p)->pMethods->xFileSize(_real(p), size);
            };
            self->methods_.xLock = [](sqlite3_file* p, int l) {
                return _real(p)->pMethods->xLock(_real(p), l);
            };
            self->methods_.xUnlock = [](sqlite3_file* p, int l) {
                return _real(p)->pMethods->xUnlock(_real(p), l);
            };
            self->methods_.xCheckReservedLock = [](sqlite3_file* p, int* out) {
                return _real(p)->pMethods->xCheckReservedLock(_real(p), out);
            };
            self->methods_.xFileControl = [](sqlite3_file* p, int op, void* arg) {
                return _real(p)->pMethods->xFileControl(_real(p), op, arg);
            };
            self->methods_.xSectorSize = [](sqlite3_file* p) {
                return _real(p)->pMethods->xSectorSize(_real(p));
            };
            self->methods_.xDeviceCharacteristics = [](sqlite3_file* p) {
                return _real(p)->pMethods->xDeviceCharacteristics(_real(p));
            };
            self->methods_.xShmMap = [](sqlite3_file* p, int pg, int sz, int ext,
                                        void volatile** out) {
                return _real(p)->pMethods->xShmMap(_real(p), pg, sz, ext, out);
            };
            self->methods_.xShmLock = [](sqlite3_file* p, int off, int n, int lock_flags) {
                return _real(p)->pMethods->xShmLock(_real(p), off, n, lock_flags);
            };
            self->methods_.xShmBarrier = [](sqlite3_file* p) {
                _real(p)->pMethods->xShmBarrier(_real(p));
            };
            self->methods_.xShmUnmap = [](sqlite3_file* p, int del) {
                return _real(p)->pMethods->xShmUnmap(_real(p), del);
            };
            self->methods_.xFetch = [](sqlite3_file* p, sqlite3_int64 o, int n, void** out) {
                return _real(p)->pMethods->xFetch(_real(p), o, n, out);
            };
            self->methods_.xUnfetch = [](sqlite3_file* p, sqlite3_int64 o, void* q) {
                return _real(p)->pMethods->xUnfetch(_real(p), o, q);
            };
        }
        f->base.pMethods = &self->methods_;
        return rc;
    }

    // The cast holds because base is the first member of File, so both share one address.
    static sqlite3_file* _real(sqlite3_file* p) { return reinterpret_cast<File*>(p)->real(); }

    static int _close(sqlite3_file* p) {
        sqlite3_file* real = _real(p);
        return real->pMethods->xClose(real);
    }

    // When armed, it returns before any byte reaches the file. Journal and log files have main_db
    // false, so in WAL mode a commit can still succeed while the checkpoint that copies it into
    // the database gets SQLITE_IOERR_WRITE.
    static int _write(sqlite3_file* p, const void* data, int n, sqlite3_int64 offset) {
        auto* f = reinterpret_cast<File*>(p);
        if (f->main_db && f->owner->armed_) return SQLITE_IOERR_WRITE;
        return f->real()->pMethods->xWrite(f->real(), data, n, offset);
    }

    sqlite3_vfs* base_ = nullptr;
    sqlite3_vfs vfs_{};
    // Shared by the files opened through this VFS, so it has to outlive them.
    sqlite3_io_methods methods_{};
    const sqlite3_io_methods* real_methods_ = nullptr;
    // Atomic, so that a test can arm it from one thread while another is writing.
    std::atomic<bool> armed_{false};
};

}  // namespace korvane::test
