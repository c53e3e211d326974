/*
 * Implements the SQLite-backed system store and its statement wrapper. The constructor opens the
 * file, deciding from its permissions whether to open it read-only and whether it may be created.
 * It then creates the schema, or validates and upgrades it under the write lock, and then reads
 * the ids of the two root keys. prepare caches statements by the address of their SQL text, and
 * each Statement gives its cache slot back when it is destroyed. Work runs between begin and
 * finish, as a plain transaction or, inside an outer transaction, as the savepoint "unit", and
 * every SQLite failure becomes a StoreError through fail.
 */
#include "SystemStore.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "StoreSchema.h"

namespace tarnwick::win32 {

namespace {

// Long enough for another process's burst of writes, short enough to report a stuck lock.
constexpr int kBusyTimeoutMs = 15000;

// Schema version 1. Root keys have parent 0. UNIQUE(parent, fold) and UNIQUE(key, fold) make names
// that differ only in ASCII case collide, as Windows names do.
const char* const kSchema = R"sql(
CREATE TABLE meta(
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    modified INTEGER NOT NULL,
    UNIQUE(parent, fold)
);
CREATE TABLE reg_values(
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, fold)
);
CREATE TABLE services(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    fold TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    type INTEGER NOT NULL,
    start_type INTEGER NOT NULL,
    error_control INTEGER NOT NULL,
    binary_path TEXT NOT NULL,
    state INTEGER NOT NULL,
    exit_code INTEGER NOT NULL DEFAULT 0,
    delete_pending INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE events(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time INTEGER NOT NULL,
    source TEXT NOT NULL,
    fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    category INTEGER NOT NULL,
    event_id INTEGER NOT NULL,
    pid INTEGER NOT NULL,
    num_strings INTEGER NOT NULL,
    strings BLOB NOT NULL,
    data BLOB NOT NULL
);
CREATE INDEX events_by_source ON events(fold, id);
)sql";

// Wall-clock nanoseconds since the Unix epoch; an int64 holds these until the year 2262.
std::int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Extended result codes are on (see openConnection), so the low byte is masked off to get the
// primary code. For example, SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, which is
// SQLITE_BUSY, so the result is ERROR_BUSY.
DWORD codeFor(int rc, int sysErrno) {
    switch (rc & 0xff) {
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_BUSY;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return ERROR_REGISTRY_CORRUPT;
        case SQLITE_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        // Only for a failed open does the OS errno tell permission problems and missing folders
        // apart from other causes.
        case SQLITE_CANTOPEN:
            if (sysErrno == EACCES || sysErrno == EPERM || sysErrno == EROFS) {
                return ERROR_ACCESS_DENIED;
            }
            return sysErrno == ENOENT || sysErrno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                             : ERROR_CANTOPEN;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

// A path as an SQLite URI ("file:" with everything but unreserved characters and '/' escaped).
std::string fileUri(const std::string& path) {
    // Every other byte is written as %XX, so '?', '#' and '%' in a path are never read as URI
    // syntax. This matters because "?immutable=1" may be appended later. For example, "/tmp/a
    // b?.db" becomes "file:/tmp/a%20b%3F.db".
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

// For example, "s.db" gives ".", "/s.db" gives "/", and "/var/x/s.db" gives "/var/x".
std::string parentDirectory(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

// Only ASCII a-z are changed. Bytes of 0x80 and above stay as they are, so non-ASCII letters
// compare case-sensitively.
std::string foldName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return folded;
}

// ---------------------------------------------------------------------------------------------
// Statement

Statement::Statement(SystemStore& store, sqlite3_stmt* stmt, bool* busy)
    : store_(&store), stmt_(stmt), busy_(busy) {}

// The source's stmt_ is nulled so that its destructor does nothing. The slot is released once, by
// the new owner.
Statement::Statement(Statement&& other) noexcept
    : store_(other.store_), stmt_(other.stmt_), busy_(other.busy_) {
    other.stmt_ = nullptr;
}

// A cached statement is only reset and its slot freed for the next prepare. busy_ stays valid
// because references to unordered_map elements survive insertions. An uncached statement is
// finalised.
Statement::~Statement() {
    if (stmt_ == nullptr) return;
    if (busy_ == nullptr) {
        sqlite3_finalize(stmt_);
        return;
    }
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *busy_ = false;
}

Statement& Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) store_->fail(rc, "bind");
    return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
Statement& Statement::bind(int index, std::string_view text) {
    // A non-null pointer even for an empty text, which SQLite would otherwise bind as NULL.
    int rc = sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) store_->fail(rc, "bind");
    return *this;
}

// An empty blob is bound as a zero-length blob, not NULL, so the NOT NULL blob columns still
// accept it.
Statement& Statement::bindBlob(int index, const void* data, std::size_t size) {
    int rc = size == 0 ? sqlite3_bind_zeroblob(stmt_, index, 0)
                       : sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) store_->fail(rc, "bind");
    return *this;
}

// Any code other than ROW or DONE raises through fail, which never returns.
bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    store_->fail(rc, "statement");
}

void Statement::run() {
    while (step()) {
    }
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

// A NULL column gives an empty string. The length comes from column_bytes, which is called after
// column_text as SQLite requires, so embedded NUL bytes are kept.
std::string Statement::text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (p == nullptr) return {};
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

// A NULL column and a zero-length blob both give an empty vector.
std::vector<BYTE> Statement::blob(int column) const {
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, column));
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
    if (p == nullptr || n == 0) return {};
    return std::vector<BYTE>(p, p + n);
}

std::size_t Statement::bytes(int column) const {
    return static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
}

// ---------------------------------------------------------------------------------------------
// SystemStore

SystemStore::SystemStore(std::string path, bool mayCreate)
    : path_(std::move(path)), mayCreate_(mayCreate) {
    // On any failure the cached statements are finalised before the close, so that
    // sqlite3_close_v2 can close the connection at once; the error is then rethrown.
    try {
        openConnection();
        checkOrCreate();
        loadRoots();
    } catch (...) {
        for (auto& entry : cache_) sqlite3_finalize(entry.second.stmt);
        cache_.clear();
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

// An outer transaction that was never ended is undone, not kept.
SystemStore::~SystemStore() {
    if (outer_) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    for (auto& entry : cache_) sqlite3_finalize(entry.second.stmt);
    sqlite3_close_v2(db_);
}

// Takes SQLite's message and OS errno from the connection when there is one, and otherwise only
// the generic text for rc.
void SystemStore::fail(int rc, const char* what) const {
    fail(rc, what, db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc),
         db_ != nullptr ? sqlite3_system_errno(db_) : 0);
}

// For example, SQLITE_BUSY gives "system store <path>: locked by another process for more than 15
// seconds".
void SystemStore::fail(int rc, const char* what, const std::string& reason, int sysErrno) const {
    DWORD code = codeFor(rc, sysErrno);
    std::string text = "system store " + path_ + ": ";
    switch (code) {
        case ERROR_ACCESS_DENIED:
            text += readOnly_ || (rc & 0xff) == SQLITE_READONLY
                        ? "the store is read-only (" + reason + ")"
                        : "permission denied (" + reason + ")";
            break;
        case ERROR_BUSY:
            text += "locked by another process for more than " +
                    std::to_string(kBusyTimeoutMs / 1000) + " seconds";
            break;
        case ERROR_REGISTRY_CORRUPT:
            text += "not a system store or damaged (" + reason + ")";
            break;
        default:
            text += std::string(what) + " failed: " + reason;
            break;
    }
    throw StoreError(code, text);
}

// A failed stat other than ENOENT raises at once: EACCES as access denied, anything else (such as
// ENOTDIR) as path not found. A missing file can only be created when mayCreate is set and its
// folder exists.
void SystemStore::openConnection() {
    struct stat st {};
    bool exists = ::stat(path_.c_str(), &st) == 0;
    if (!exists) {
        if (errno != ENOENT) {
            throw StoreError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND,
                             "system store " + path_ + ": " + std::strerror(errno));
        }
        if (!mayCreate_) throw missing();
        std::string dir = parentDirectory(path_);
        struct stat dirStat {};
        if (::stat(dir.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode)) {
            throw StoreError(ERROR_PATH_NOT_FOUND,
                             "system store " + path_ + ": directory " + dir + " does not exist");
        }
    } else if (!S_ISREG(st.st_mode)) {
        throw StoreError(ERROR_ACCESS_DENIED, "system store " + path_ + ": not a regular file");
    } else {
        // Write bits are honoured even for root, so that a store made read-only stays unchanged.
        readOnly_ =
            (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path_.c_str(), W_OK) != 0;
    }

    // NOMUTEX relies on one thread at a time using this connection. URI is needed for the escaped
    // path and the immutable parameter.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    std::string uri = fileUri(path_);
    if (readOnly_) {
        flags |= SQLITE_OPEN_READONLY;
        // Without a journal beside it the file is all there is: reading it as immutable leaves
        // no side files behind. With a journal, read normally so that its content counts.
        struct stat walStat {};
        if (::stat((path_ + "-wal").c_str(), &walStat) != 0) uri += "?immutable=1";
    } else {
        // CREATE is added only when mayCreate is set, so SQLite itself cannot make a file the
        // caller did not allow.
        flags |= SQLITE_OPEN_READWRITE | (mayCreate_ ? SQLITE_OPEN_CREATE : 0);
    }
    int rc = sqlite3_open_v2(uri.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) fail(rc, "open");
    // Turned on right after the open, so every later rc may carry extended bits; codeFor and
    // validate mask them off.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

StoreError SystemStore::missing() const {
    return StoreError(ERROR_FILE_NOT_FOUND,
                      "system store " + path_ + " does not exist (nothing was created)");
}

// A store counts as empty when sqlite_schema has no rows.
void SystemStore::checkOrCreate() {
    auto tableCount = [this] {
        Statement s = prepare("SELECT count(*) FROM sqlite_schema");
        s.step();
        return s.integer(0);
    };
    if (tableCount() != 0) {
        // An older store is upgraded in place (a read-only one is used as it is).
        if (validate() < kSchemaVersion && !readOnly_) {
            exec("BEGIN IMMEDIATE");
            try {
                int version = validate();
                if (version < kSchemaVersion) upgradeSchema(*this, version);
                exec("COMMIT");
            } catch (...) {
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        }
    } else {
        if (!mayCreate_) throw missing();
        if (readOnly_) {
            throw StoreError(ERROR_ACCESS_DENIED,
                             "system store " + path_ + ": the file is empty and read-only");
        }
        // WAL mode is set before BEGIN, because SQLite cannot switch into WAL inside a
        // transaction.
        exec("PRAGMA journal_mode=WAL");
        exec("BEGIN IMMEDIATE");
        try {
            // Another process may have created the store while this one waited for the lock.
            if (tableCount() == 0) {
                createSchema();
            } else {
                validate();
            }
            exec("COMMIT");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    // Stores that were made in another journal mode are switched to WAL, but only when they are
    // writable.
    if (!readOnly_) {
        Statement mode = prepare("PRAGMA journal_mode");
        if (mode.step() && foldName(mode.text(0)) != "WAL") {
            exec("PRAGMA journal_mode=WAL");
        }
    }
    // Committed transactions survive a crash of the process; only a power loss may undo the last.
    exec("PRAGMA synchronous=NORMAL");
}

// A new store is written as version 1 and then goes through upgradeSchema like any old store, so
// fresh and upgraded stores end up with the same tables and default values.
void SystemStore::createSchema() {
    exec(kSchema);
    Statement meta = prepare("INSERT INTO meta(key, value) VALUES (?, ?)");
    meta.bind(1, "format").bind(2, kFormatName).run();
    Statement version = prepare("INSERT INTO meta(key, value) VALUES (?, ?)");
    version.bind(1, "schema_version").bind(2, "1").run();
    // Each iteration's Statement is destroyed before the next prepare, so the same cached
    // statement is reused for both roots. The names are already upper case, so name and fold are
    // equal.
    for (const char* root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) {
        Statement key =
            prepare("INSERT INTO keys(parent, name, fold, modified) VALUES (0, ?, ?, ?)");
        key.bind(1, root).bind(2, root).bind(3, nowNanoseconds()).run();
    }
    upgradeSchema(*this, 1);
}

// Prepared directly rather than through prepare, so that a missing meta table (SQLITE_ERROR) can
// be reported as a foreign file instead of a generic failure. The Statement with a null busy
// pointer finalises it.
int SystemStore::validate() {
    auto foreign = [this](const std::string& why) {
        return StoreError(ERROR_REGISTRY_CORRUPT, "system store " + path_ +
                                                      ": not a system store (" + why +
                                                      "); the file was left unchanged");
    };
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, "SELECT key, value FROM meta", -1, &raw, nullptr);
    if (rc != SQLITE_OK) {
        if ((rc & 0xff) == SQLITE_ERROR) throw foreign("it has no meta table");
        fail(rc, "reading the store's version");
    }
    Statement meta(*this, raw, nullptr);
    std::string format;
    std::string version;
    while (meta.step()) {
        std::string key = meta.text(0);
        if (key == "format") format = meta.text(1);
        if (key == "schema_version") version = meta.text(1);
    }
    if (format != kFormatName) throw foreign("its format is \"" + format + "\"");
    char* end = nullptr;
    long number = std::strtol(version.c_str(), &end, 10);
    // The version must be a whole decimal number of at least 1. For example, "2" is accepted,
    // while "", "0" and "2a" are refused.
    if (version.empty() || *end != '\0' || number < 1) {
        throw foreign("its schema version \"" + version + "\" is not valid");
    }
    if (number > kSchemaVersion) {
        throw StoreError(ERROR_REGISTRY_CORRUPT, "system store " + path_ + ": schema version " +
                                                     version + " is newer than this library's " +
                                                     std::to_string(kSchemaVersion) +
                                                     "; the file was left unchanged");
    }
    return static_cast<int>(number);
}

void SystemStore::loadRoots() {
    for (auto* root : {&machineRoot_, &userRoot_}) {
        Statement s = prepare("SELECT id FROM keys WHERE parent = 0 AND fold = ?");
        s.bind(1, root == &machineRoot_ ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER");
        if (!s.step()) {
            throw StoreError(ERROR_REGISTRY_CORRUPT,
                             "system store " + path_ + ": a predefined key is missing");
        }
        *root = s.integer(0);
    }
}

// The cache key is the pointer, not the text. operator[] adds an empty slot on the first call for
// each literal. A slot that is already in use leads to a one-off, uncached statement that the
// returned Statement finalises. A slot whose prepare failed stays empty, so the next call tries
// again.
Statement SystemStore::prepare(const char* sql) {
    Cached& cached = cache_[sql];
    if (cached.stmt != nullptr && !cached.busy) {
        cached.busy = true;
        return Statement(*this, cached.stmt, &cached.busy);
    }
    sqlite3_stmt* stmt = nullptr;
    bool cache = cached.stmt == nullptr;
    int rc =
        sqlite3_prepare_v3(db_, sql, -1, cache ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc, "prepare");
    if (cache) {
        cached.stmt = stmt;
        cached.busy = true;
        return Statement(*this, stmt, &cached.busy);
    }
    return Statement(*this, stmt, nullptr);
}

// The SQL text itself serves as the description in the error message.
void SystemStore::exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, sql);
}

std::int64_t SystemStore::changes() const {
    return sqlite3_changes64(db_);
}

std::int64_t SystemStore::lastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}

// data_version changes when another connection commits, and total_changes64 counts rows this
// connection changed. The two together catch a write from either side.
StoreStamp SystemStore::stamp() {
    Statement version = prepare("PRAGMA data_version");
    if (!version.step()) fail(SQLITE_ERROR, "PRAGMA data_version");
    return StoreStamp{version.integer(0), sqlite3_total_changes64(db_)};
}

// Within an outer transaction each unit is the savepoint "unit", and a read outer refuses units
// that write. Outside one, a writing unit on a writable store takes the write lock at once, so it
// cannot fail half-way on SQLITE_BUSY.
void SystemStore::begin(bool writes) {
    if (outer_) {
        if (writes && outerReads_) {
            throw StoreError(ERROR_ACCESS_DENIED, "system store " + path_ +
                                                      ": a read transaction is open: it cannot "
                                                      "write");
        }
        // A nonzero autocommit value here means that no transaction is open any more.
        if (sqlite3_get_autocommit(db_) != 0) {
            // SQLite undid the whole outer transaction after an earlier failure; a savepoint now
            // would start a new transaction and commit on its own.
            throw StoreError(
                ERROR_REGISTRY_IO_FAILED,
                "system store " + path_ + ": the transaction was undone after an earlier failure");
        }
        exec("SAVEPOINT unit");
    } else if (writes && !readOnly_) {
        exec("BEGIN IMMEDIATE");
    } else {
        // A read-only store takes "writes" as reads too: the statements that would change it are
        // refused by SQLite and reported as access denied.
        exec("BEGIN");
    }
}

// Checks for an open transaction first, so it is harmless after SQLite has already rolled back.
// Its result is ignored.
void SystemStore::rollbackQuietly() {
    if (sqlite3_get_autocommit(db_) == 0) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void SystemStore::commit() {
    int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    // The reason must be taken now: the rollback below would replace it with its own.
    std::string reason = sqlite3_errmsg(db_);
    int sysErrno = sqlite3_system_errno(db_);
    rollbackQuietly();
    fail(rc, "commit", reason, sysErrno);
}

// ROLLBACK TO undoes the unit's changes but leaves the savepoint open, so RELEASE must follow in
// both cases. After a commit, RELEASE merges the unit into the outer transaction.
void SystemStore::finish(bool commitIt) {
    if (outer_) {
        if (sqlite3_get_autocommit(db_) != 0) {
            // Already undone by SQLite; only a unit that succeeded needs to hear of it.
            if (commitIt) {
                throw StoreError(ERROR_REGISTRY_IO_FAILED,
                                 "system store " + path_ +
                                     ": the transaction was undone after an earlier failure");
            }
            return;
        }
        if (!commitIt) exec("ROLLBACK TO unit");
        exec("RELEASE unit");
        return;
    }
    if (commitIt) {
        commit();
    } else {
        rollbackQuietly();
    }
}

void SystemStore::beginOuter(bool reads) {
    // The flags are set only after BEGIN succeeds, so a failed BEGIN leaves no outer transaction
    // recorded.
    exec(readOnly_ || reads ? "BEGIN" : "BEGIN IMMEDIATE");
    outer_ = true;
    outerReads_ = reads;
}

// The flags are cleared before anything can throw, so the connection leaves outer mode even when
// the commit fails. A read outer transaction is always rolled back, because it has nothing to
// keep.
void SystemStore::endOuter(bool commitIt) {
    outer_ = false;
    bool reads = outerReads_;
    outerReads_ = false;
    if (commitIt && !reads) {
        if (sqlite3_get_autocommit(db_) != 0) {
            throw StoreError(ERROR_REGISTRY_IO_FAILED,
                             "system store " + path_ +
                                 ": the transaction was undone after an earlier failure; nothing "
                                 "of it was kept");
        }
        commit();
    } else {
        rollbackQuietly();
    }
}

}  // namespace tarnwick::win32
