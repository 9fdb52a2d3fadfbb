/// @file
/// Symbol visibility of the bitmap format library: everything is hidden but what carries this.
#ifndef BMM_BMM_EXPORT_H_
#define BMM_BMM_EXPORT_H_

#if defined(_WIN32)
#define BMM_FORMAT_API
#else
/// Exports a class or function of the bitmap format library (libbmm_format) from its shared
/// library.
#define BMM_FORMAT_API __attribute__((visibility("default")))
#endif

#endif  // BMM_BMM_EXPORT_H_
