/*
 * Defines the export mark of the stream classes, empty on Windows.
 */
#ifndef BMM_BMM_STREAM_EXPORT_H_
#define BMM_BMM_STREAM_EXPORT_H_

#if defined(_WIN32)
#define BMM_STREAM_API
#else
#define BMM_STREAM_API __attribute__((visibility("default")))
#endif

#endif  // BMM_BMM_STREAM_EXPORT_H_
