// System texts of the error codes that files, processes, tokens and device setup return (the
// registry's and services' are in errors.cpp).
#include <setupapi.h>
#include <windows.h>

namespace tarnwick::win32 {

namespace {

// Has internal linkage, so it does not clash with the type of the same name in errors.cpp.
struct ErrorText {
    // A Win32 error code, as reported through SetLastError.
    DWORD code;
    // The system text for code, verbatim; placeholders such as %1 are kept as they are, since
    // FormatMessageA copies texts without expanding them.
    const char* text;
};

// Scanned in order by moreSystemText, so the order of rows carries no meaning; setupapi.h supplies
// the device-setup codes. Because errors.cpp searches its own table first, a code repeated here
// would never have its text used, so each code belongs in only one of the two tables.
const ErrorText kTexts[] = {
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."},
    {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_INVALID_FLAGS, "Invalid flags."},
    {ERROR_NO_TOKEN, "An attempt was made to reference a token that does not exist."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_NOT_ALL_ASSIGNED, "Not all privileges or groups referenced are assigned to the caller."},
    {ERROR_NO_SUCH_PRIVILEGE, "A specified privilege does not exist."},
    {ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client."},
    {ERROR_INVALID_USER_BUFFER,
     "The supplied user buffer is not valid for the requested operation."},
    {ERROR_CANT_ACCESS_FILE, "The file cannot be accessed by the system."},
    {ERROR_SUCCESS_REBOOT_REQUIRED,
     "The requested operation is successful. Changes will not be effective until the system is "
     "rebooted."},
    {ERROR_EXPECTED_SECTION_NAME, "A required section name was missing from the INF file."},
    {ERROR_BAD_SECTION_NAME_LINE, "The INF file contains a section name line that is not valid."},
    {ERROR_SECTION_NAME_TOO_LONG, "A section name in the INF file is too long."},
    {ERROR_GENERAL_SYNTAX, "The syntax of the INF file is not valid."},
    {ERROR_WRONG_INF_STYLE, "The style of the INF file is different than what was requested."},
    {ERROR_SECTION_NOT_FOUND, "The required section was not found in the INF."},
    {ERROR_LINE_NOT_FOUND, "The required line was not found in the INF."},
    {ERROR_NO_ASSOCIATED_CLASS,
     "The INF or the device information set or element does not have an associated install "
     "class."},
    {ERROR_CLASS_MISMATCH,
     "The INF or the device information set or element does not match the specified install "
     "class."},
    {ERROR_DUPLICATE_FOUND,
     "An existing device was found that is a duplicate of the device being "
     "manually installed."},
    {ERROR_NO_DRIVER_SELECTED,
     "There is no driver selected for the device information set or "
     "element."},
    {ERROR_KEY_DOES_NOT_EXIST, "The requested device registry key does not exist."},
    {ERROR_INVALID_DEVINST_NAME, "The device instance name is invalid."},
    {ERROR_INVALID_CLASS, "The install class is not present or is invalid."},
    {ERROR_DEVINST_ALREADY_EXISTS,
     "The device instance cannot be created because it already "
     "exists."},
    {ERROR_DEVINFO_NOT_REGISTERED,
     "The operation cannot be performed on a device information "
     "element that has not been registered."},
    {ERROR_INVALID_REG_PROPERTY, "The device property code is invalid."},
    {ERROR_NO_INF, "The INF from which a driver list is to be built does not exist."},
    {ERROR_NO_SUCH_DEVINST, "The device instance does not exist in the hardware tree."},
    {ERROR_NO_CLASSINSTALL_PARAMS, "There are no class install parameters."},
    {ERROR_BAD_SERVICE_INSTALLSECT, "The service installation section in the INF is invalid."},
};

}  // namespace

// Second stage of the lookup in errors.cpp: a linear scan that returns the text of the first row
// whose code matches.
const char* moreSystemText(DWORD code) {
    for (const auto& entry : kTexts) {
        // Texts are string literals, so the returned pointer stays valid for the whole run and
        // must never be freed.
        if (entry.code == code) return entry.text;
    }
    // Null means no known text; FormatMessageA turns that into ERROR_MR_MID_NOT_FOUND.
    return nullptr;
}

}  // namespace tarnwick::win32
