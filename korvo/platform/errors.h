// Win32 error codes as the library reports them on every backend: the one place they are
// defined. The Win32 backend may use <windows.h>'s own names for what the system returns; what
// the library itself sets or compares is spelt here.
#pragma once

#include <cstdint>

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

constexpr uint32_t ERROR_SUCCESS_CODE = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND_CODE = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND_CODE = 3;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES_CODE = 4;
constexpr uint32_t ERROR_ACCESS_DENIED_CODE = 5;
constexpr uint32_t ERROR_INVALID_HANDLE_CODE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY_CODE = 8;
constexpr uint32_t ERROR_NOT_SAME_DEVICE_CODE = 17;
constexpr uint32_t ERROR_WRITE_FAULT_CODE = 29;
constexpr uint32_t ERROR_READ_FAULT_CODE = 30;
constexpr uint32_t ERROR_GEN_FAILURE_CODE = 31;
constexpr uint32_t ERROR_SHARING_VIOLATION_CODE = 32;
constexpr uint32_t ERROR_HANDLE_EOF_CODE = 38;
constexpr uint32_t ERROR_BAD_NETPATH_CODE = 53;
constexpr uint32_t ERROR_INVALID_PARAMETER_CODE = 87;
constexpr uint32_t ERROR_BROKEN_PIPE_CODE = 109;
constexpr uint32_t ERROR_DISK_FULL_CODE = 112;
constexpr uint32_t ERROR_INVALID_NAME_CODE = 123;
constexpr uint32_t ERROR_ALREADY_EXISTS_CODE = 183;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE_CODE = 206;
constexpr uint32_t ERROR_PIPE_BUSY_CODE = 231;
constexpr uint32_t ERROR_NO_DATA_CODE = 232;
constexpr uint32_t ERROR_PIPE_NOT_CONNECTED_CODE = 233;
constexpr uint32_t ERROR_MORE_DATA_CODE = 234;
constexpr uint32_t ERROR_PIPE_CONNECTED_CODE = 535;
constexpr uint32_t ERROR_PIPE_LISTENING_CODE = 536;
constexpr uint32_t ERROR_OPERATION_ABORTED_CODE = 995;
constexpr uint32_t ERROR_IO_INCOMPLETE_CODE = 996;
constexpr uint32_t ERROR_IO_PENDING_CODE = 997;
constexpr uint32_t ERROR_NOT_FOUND_CODE = 1168;

}  // namespace korvo
KORVO_API_END
