/*
 * The C interface between the data-access layer and a driver library.
 *
 * The layer loads the driver library by file name, looks up its entry function by name and
 * calls it with the name of the client library and the error resource file. The entry loads
 * the client library and hands back a driver: a table of functions through which the layer
 * makes connections and runs statements.
 *
 * Conventions:
 * - All text is NUL-terminated bytes, passed through unchanged. The client library's messages are
 *   in the connection's character set (see DbxError).
 * - A function that can fail returns 1 on success and 0 on failure; on failure it fills the
 *   DbxError it was given (never NULL).
 * - Every object is released by its own free function; freeing NULL does nothing.
 * - A statement prepared while no explicit transaction is started runs in the connection's
 *   transaction for such statements, and if it succeeds, commits it before execute returns
 *   (retaining it under CommitRetain): each statement that succeeds is in effect before the next
 *   one runs. A statement that fails is undone by the database and leaves that transaction,
 *   which then holds nothing, to the next statement, since ending it would cost a synced write
 *   for nothing. It is rolled back instead when the failure lost the connection or ended the
 *   transaction, and under repeatable read, where the next statement would see an old snapshot.
 *   Between start_transaction and commit/rollback, statements run in that one transaction
 *   instead.
 */
#ifndef DBXDRIVER_H
#define DBXDRIVER_H

#ifdef __cplusplus
extern "C" {
#endif

#define DBX_API_VERSION 4
/* Room for the client's whole report: a refusal from inside nested triggers runs to a few
   kilobytes at most. */
#define DBX_ERROR_TEXT_SIZE 65536
#define DBX_ERROR_MAX_CODES 64
/* A name of the database's metadata, in bytes with its terminating NUL. */
#define DBX_NAME_SIZE 256

/* Error categories. */
/* Any cause not listed below. */
#define DBX_ERROR_OTHER 0
/* The database refused to create a table or add a column because one of that name is already
   there: present_table, or the column present_column of present_table. Never given for a refusal
   from inside a trigger, nor, without WaitOnLocks, for one that another transaction has made and
   not committed. Whether it is the statement's own object is for the caller to decide. */
#define DBX_ERROR_ALREADY_PRESENT 1
/* Another transaction holds or changed the same data (lock or update conflict, deadlock). */
#define DBX_ERROR_LOCK_CONFLICT 2
/* The connection is gone (network failure, server or database shut down, invalid handle): it
   cannot serve another call and should be freed. */
#define DBX_ERROR_CONNECTION_LOST 3

typedef struct DbxError {
    /* The client library's messages, one line each, separated by '\n' (no trailing '\n'); or,
       when from_client is 0, the driver's own message. */
    char text[DBX_ERROR_TEXT_SIZE];
    /* The error codes of the client's status, in order. */
    long codes[DBX_ERROR_MAX_CODES];
    int code_count;
    /* Why the call failed, one of DBX_ERROR_*; classified from the codes and their arguments. */
    int category;
    /* 1 when text is the client library's report: it is then in the connection's character set,
       the "ServerCharSet" option (the client's NONE when not set), apart from what the client
       quotes from the system, such as file names. 0 when the driver found the error itself: its
       text then quotes the values the driver was given, unchanged. */
    int from_client;
    /* With DBX_ERROR_ALREADY_PRESENT: the object that is there, its names as the database keeps
       them (no quotes, no schema); present_column is empty for a table. Empty otherwise. */
    char present_table[DBX_NAME_SIZE];
    char present_column[DBX_NAME_SIZE];
} DbxError;

typedef struct DbxConnection DbxConnection;
typedef struct DbxStatement DbxStatement;

typedef struct DbxDriver {
    int api_version; /* DBX_API_VERSION */

    DbxConnection* (*new_connection)(struct DbxDriver* driver, DbxError* error);

    /* Options, set before connect. Names are the connection file's keys ("RoleName",
       "ServerCharSet", "SQLDialect", "WaitOnLocks", "TransIsolation", "CommitRetain",
       "Trim Char", "HostName", "Server Port", "Custom String", "AutoCommit", "BlockingMode",
       "OS Authentication", "Multiple Transaction", "Connection Timeout"); flags are "1" or "0",
       integers decimal, "TransIsolation" one of "ReadCommitted", "RepeatableRead", "DirtyRead".
       An unknown name or a value the driver cannot use fails. "BlobSize" is set after connect.
       "Connection Timeout" bounds, in seconds, how long the attach waits for a server's answer;
       without it the bound is 15. */
    int (*set_option)(DbxConnection* connection, const char* name, const char* value,
                      DbxError* error);

    /* Leaves the process's actions for SIGINT, SIGTERM and SIGHUP as they were before it: the
       client installs its own at its first attach, which shut down its attachments instead of
       ending the process. */
    int (*connect)(DbxConnection* connection, const char* database, const char* user,
                   const char* password, DbxError* error);

    int (*start_transaction)(DbxConnection* connection, DbxError* error);
    int (*commit)(DbxConnection* connection, DbxError* error);
    int (*rollback)(DbxConnection* connection, DbxError* error);
    /* 1 while an explicit transaction is started. */
    int (*in_transaction)(DbxConnection* connection);
    /* Ends the transaction of statements run outside an explicit one, which holds no work
       between statements, so that an idle connection holds no transaction. Nothing to end
       succeeds. */
    int (*end_statement_transaction)(DbxConnection* connection, DbxError* error);
    /* The SQL dialect statements run in: the "SQLDialect" option, or else the database's own;
       0 while not connected. */
    int (*sql_dialect)(DbxConnection* connection);

    DbxStatement* (*new_statement)(DbxConnection* connection, int rowset_size, DbxError* error);
    int (*prepare)(DbxStatement* statement, const char* sql, DbxError* error);
    int (*execute)(DbxStatement* statement, DbxError* error);
    int (*rows_affected)(DbxStatement* statement, long long* rows, DbxError* error);
    void (*free_statement)(DbxStatement* statement);

    /* Detaches from the database (rolling back an explicit transaction left open and the
       connection's own transaction, which holds nothing by then). */
    void (*free_connection)(DbxConnection* connection);
    /* Releases the driver. The client library it loaded stays loaded for the life of the
       process. */
    void (*free_driver)(struct DbxDriver* driver);
} DbxDriver;

/* The entry function's type. It loads the client library named vendor_lib and hands back a
   driver; it returns 0 (with *driver NULL and error filled) when the client library cannot be
   loaded or lacks a function the driver needs. */
typedef int (*DbxGetDriverFunc)(const char* vendor_lib, const char* error_resource_file,
                                DbxDriver** driver, DbxError* error);

#ifdef __cplusplus
}
#endif

#endif
