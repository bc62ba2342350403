/*
 * Holds the SQLite statements that build the job database and the lists that bring older files up
 * to the same form. The create statements use IF NOT EXISTS, apart from the temporary rebuild
 * table, so they fill in missing tables but leave existing ones as they are. Columns that an older
 * table lacks therefore come from the addition lists. The order matters: tables first, then
 * missing columns, then indexes, since an index on an absent column fails. A column added to a
 * table form needs an entry in its addition list too, or existing files won't get it.
 */
#pragma once
// The job database's table forms. Internal to the storage library.
namespace halv::schema {

// Several rows may have a null job_uuid, because SQLite treats nulls as distinct under UNIQUE; two
// equal non-null uuids are refused. A null deleted_at marks a live row. AUTOINCREMENT keeps the id
// of a removed row from being given out again.
inline constexpr const char* CREATE_COMPLETED_JOBS = R"(CREATE TABLE IF NOT EXISTS completed_jobs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source_city TEXT NOT NULL,
    destination_city TEXT NOT NULL,
    cargo TEXT,
    distance_km REAL DEFAULT 0.0,
    cargo_mass_kg REAL DEFAULT 0.0,
    completed_at TEXT NOT NULL,
    created_at TEXT NOT NULL,
    job_uuid TEXT UNIQUE,
    job_hash TEXT,
    profile_id TEXT,
    odometer_start REAL,
    odometer_end REAL,
    source_company TEXT,
    destination_company TEXT,
    synced_to_vps BOOLEAN DEFAULT 0,
    synced_to_wordpress BOOLEAN DEFAULT 0,
    vps_sync_error TEXT,
    wordpress_sync_error TEXT,
    max_speed_kmh REAL DEFAULT 0.0,
    cancellation_reason TEXT,
    income REAL DEFAULT 0.0,
    delivery_rating REAL DEFAULT 0.0,
    damage REAL DEFAULT 0.0,
    status TEXT DEFAULT 'delivered',
    deleted_at TEXT DEFAULT NULL
))";

// active_jobs; the rebuild creates the same form under a temporary name first.
inline constexpr const char* CREATE_ACTIVE_JOBS = R"(CREATE TABLE IF NOT EXISTS active_jobs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_uuid TEXT UNIQUE,
    job_fingerprint TEXT,
    job_hash TEXT NOT NULL,
    source_city TEXT NOT NULL,
    destination_city TEXT NOT NULL,
    cargo TEXT,
    source_company TEXT,
    destination_company TEXT,
    distance_total_km REAL NOT NULL,
    distance_driven_km REAL DEFAULT 0.0,
    cargo_mass_kg REAL DEFAULT 0.0,
    odometer_start REAL NOT NULL,
    odometer_current REAL NOT NULL,
    profile_id TEXT,
    started_at TEXT NOT NULL,
    last_update TEXT NOT NULL,
    status TEXT DEFAULT 'in_progress',
    max_speed_kmh REAL DEFAULT 0.0,
    route_signature TEXT,
    income REAL DEFAULT 0.0,
    UNIQUE(job_hash, profile_id)
))";

// Without IF NOT EXISTS, a leftover table of this name makes the statement fail instead of being
// filled a second time. The columns and constraints must stay the same as in CREATE_ACTIVE_JOBS,
// since this form takes its place. UNIQUE(job_hash, profile_id) doesn't stop two rows of one hash
// when both profile ids are null.
inline constexpr const char* CREATE_ACTIVE_JOBS_NEW = R"(CREATE TABLE active_jobs_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_uuid TEXT UNIQUE,
    job_fingerprint TEXT,
    job_hash TEXT NOT NULL,
    source_city TEXT NOT NULL,
    destination_city TEXT NOT NULL,
    cargo TEXT,
    source_company TEXT,
    destination_company TEXT,
    distance_total_km REAL NOT NULL,
    distance_driven_km REAL DEFAULT 0.0,
    cargo_mass_kg REAL DEFAULT 0.0,
    odometer_start REAL NOT NULL,
    odometer_current REAL NOT NULL,
    profile_id TEXT,
    started_at TEXT NOT NULL,
    last_update TEXT NOT NULL,
    status TEXT DEFAULT 'in_progress',
    max_speed_kmh REAL DEFAULT 0.0,
    route_signature TEXT,
    income REAL DEFAULT 0.0,
    UNIQUE(job_hash, profile_id)
))";

// The full column list of active_jobs, in the order of the create statement. Columns added by
// ALTER TABLE stand at the end of an older table, so rows have to be copied by name and not by
// position.
inline constexpr const char* ACTIVE_JOBS_COLUMNS[] = {
    "id", "job_uuid", "job_fingerprint", "job_hash", "source_city", "destination_city", "cargo",
    "source_company", "destination_company", "distance_total_km", "distance_driven_km", "cargo_mass_kg",
    "odometer_start", "odometer_current", "profile_id", "started_at", "last_update", "status",
    "max_speed_kmh", "route_signature", "income"};

// profile_id is an integer here but text in the job tables, and no foreign key links them.
inline constexpr const char* CREATE_PROFILES = R"(CREATE TABLE IF NOT EXISTS profiles (
    profile_id INTEGER PRIMARY KEY AUTOINCREMENT,
    profile_name TEXT NOT NULL UNIQUE,
    total_distance_km REAL DEFAULT 0.0,
    total_deliveries INTEGER DEFAULT 0,
    wordpress_user_id INTEGER,
    created_at TEXT NOT NULL,
    last_active TEXT
))";

// One row per period, kept so by the unique pair, whose columns can't be null. Speeds are stored
// as sum and count so that an average can be updated without the single jobs: 80 and 100 km/h give
// 180 and 2, hence 90.
inline constexpr const char* CREATE_DRIVER_STATS = R"(CREATE TABLE IF NOT EXISTS driver_stats (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    period_type TEXT NOT NULL,
    period_key TEXT NOT NULL,
    total_jobs INTEGER DEFAULT 0,
    total_distance_km REAL DEFAULT 0.0,
    total_cargo_tons REAL DEFAULT 0.0,
    total_speed_sum REAL DEFAULT 0.0,
    total_speed_count INTEGER DEFAULT 0,
    ranking_jobs INTEGER DEFAULT 0,
    ranking_distance_km REAL DEFAULT 0.0,
    ranking_cargo_tons REAL DEFAULT 0.0,
    ranking_speed_sum REAL DEFAULT 0.0,
    ranking_speed_count INTEGER DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(period_type, period_key)
))";

// The primary key alone doesn't limit the table to one row.
inline constexpr const char* CREATE_HWID_BINDING = R"(CREATE TABLE IF NOT EXISTS hwid_binding (
    id INTEGER PRIMARY KEY,
    hwid TEXT NOT NULL,
    bound_at TEXT NOT NULL,
    last_verified TEXT
))";

// user_id stands beside the hashed user_key because the id can't be read back from the hash. This
// is how the same user with another secret can be told from another user.
inline constexpr const char* CREATE_USER_BINDING = R"(CREATE TABLE IF NOT EXISTS user_binding (
    id INTEGER PRIMARY KEY,
    user_key TEXT NOT NULL,
    user_id INTEGER NOT NULL,
    bound_at TEXT NOT NULL,
    last_verified TEXT
))";

// IF NOT EXISTS goes by the index name, so a changed definition under an old name has no effect on
// existing files. Dropping a table drops its indexes as well, so these must run after a rebuild of
// active_jobs. SQLite uses the partial index just for queries whose condition implies deleted_at
// IS NULL.
inline constexpr const char* CREATE_INDEXES[] = {
    "CREATE INDEX IF NOT EXISTS idx_completed_at ON completed_jobs(completed_at)",
    // The history's order over the jobs it shows.
    "CREATE INDEX IF NOT EXISTS idx_completed_live_at ON completed_jobs(completed_at) WHERE deleted_at IS NULL",
    "CREATE INDEX IF NOT EXISTS idx_job_hash ON completed_jobs(job_hash)",
    "CREATE INDEX IF NOT EXISTS idx_active_job_hash ON active_jobs(job_hash)"};

// SQLite has no IF NOT EXISTS for ADD COLUMN and refuses a duplicate, so the name serves to look
// the column up before the statement runs. Both must name the same column.
struct ColumnAddition {
  const char* name;
  const char* statement;
};

// Existing rows take the default: they read as 'delivered', with income 0.0 and not deleted.
inline constexpr ColumnAddition COMPLETED_JOBS_ADDITIONS[] = {
    {"job_hash", "ALTER TABLE completed_jobs ADD COLUMN job_hash TEXT"},
    {"profile_id", "ALTER TABLE completed_jobs ADD COLUMN profile_id TEXT"},
    {"max_speed_kmh", "ALTER TABLE completed_jobs ADD COLUMN max_speed_kmh REAL DEFAULT 0.0"},
    {"status", "ALTER TABLE completed_jobs ADD COLUMN status TEXT DEFAULT 'delivered'"},
    {"income", "ALTER TABLE completed_jobs ADD COLUMN income REAL DEFAULT 0.0"},
    {"deleted_at", "ALTER TABLE completed_jobs ADD COLUMN deleted_at TEXT DEFAULT NULL"}};

// job_uuid is added without UNIQUE, which ADD COLUMN doesn't allow; just the full table form
// enforces it.
inline constexpr ColumnAddition ACTIVE_JOBS_ADDITIONS[] = {
    {"income", "ALTER TABLE active_jobs ADD COLUMN income REAL DEFAULT 0.0"},
    {"job_uuid", "ALTER TABLE active_jobs ADD COLUMN job_uuid TEXT"},
    {"job_fingerprint", "ALTER TABLE active_jobs ADD COLUMN job_fingerprint TEXT"},
    {"max_speed_kmh", "ALTER TABLE active_jobs ADD COLUMN max_speed_kmh REAL DEFAULT 0.0"},
    {"route_signature", "ALTER TABLE active_jobs ADD COLUMN route_signature TEXT"}};

}  // namespace halv::schema
