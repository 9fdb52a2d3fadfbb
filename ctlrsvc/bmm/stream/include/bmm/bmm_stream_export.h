/// @file
/// Symbol visibility of the stream library (libbmm_stream): everything is hidden but what
/// carries BMM_STREAM_API.
#ifndef BMM_BMM_STREAM_EXPORT_H_
#define BMM_BMM_STREAM_EXPORT_H_

#if defined(_WIN32)
#define BMM_STREAM_API
#else
/// Exports a class of the stream library from its shared library.
#define BMM_STREAM_API __attribute__((visibility("default")))
#endif

#endif  // BMM_BMM_STREAM_EXPORT_H_
