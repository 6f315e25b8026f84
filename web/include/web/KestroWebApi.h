/* The small C interface between the web host and the extension library
 * "kestroweb": the host loads the library, calls GetExtensionVersion once
 * (the extension starts up there), hands every request below its mount path
 * to HttpExtensionProc from any of its threads, calls IdleExtension (when the
 * library has it) on a timer of its own, and calls TerminateExtension once
 * before unloading it. Plain C, so host and library share no C++ ABI. */
#ifndef KESTRO_WEB_API_H
#define KESTRO_WEB_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KW_API_VERSION 1

/* The largest request body the host hands on (1 MiB); the pages say it
 * before they send a form that holds more. */
#define KW_MAX_REQUEST_BODY_BYTES (1024 * 1024)

typedef struct KWExtensionVersion {
  unsigned ApiVersion;      /* out: KW_API_VERSION */
  char Description[256];    /* out: the extension's name and version */
} KWExtensionVersion;

typedef struct KWRequest {
  const char* Method;        /* "GET", "POST", ... */
  const char* Path;          /* below the mount path, beginning with "/" ("/" for the mount itself) */
  const char* Query;         /* the raw query string without "?", "" for none */
  const char* ContentType;   /* "" for none */
  const char* Body;          /* the request body (not terminated) */
  size_t BodyLength;
  const char* RemoteAddress;
  const char* MountPath;     /* where the host mounted the extension, e.g. "/kestro/bin" */
  /* A request header by name (case-insensitive), NULL when absent. */
  const char* (*Header)(const struct KWRequest* request, const char* name);
  void* HostData;
} KWRequest;

typedef struct KWResponse {
  void (*SetStatus)(struct KWResponse* response, int status);
  void (*AddHeader)(struct KWResponse* response, const char* name, const char* value);
  void (*Write)(struct KWResponse* response, const char* data, size_t length);
  void* HostData;
} KWResponse;

/* Starts the extension (once per process; later calls return at once).
 * Returns 1; a failed start-up still returns 1 and every request answers
 * with the start-up's result page. */
typedef int (*KWGetExtensionVersionProc)(KWExtensionVersion* version);
/* Answers one request; returns the HTTP status it set. Thread-safe. */
typedef int (*KWHttpExtensionProc)(const KWRequest* request, KWResponse* response);
/* Ends the extension: contexts saved and ended, the trace dumped. */
typedef int (*KWTerminateExtensionProc)(unsigned flags);
/* Optional: the host's timer. A host that finds it calls it about once a
 * second from a thread of its own, whether or not requests come, from the
 * start until before TerminateExtension: the extension ends the contexts past
 * their life, and while no call is in use rolls out the idle ones and lets go
 * of the database. Returns 1. */
typedef int (*KWIdleExtensionProc)(void);

int GetExtensionVersion(KWExtensionVersion* version);
int HttpExtensionProc(const KWRequest* request, KWResponse* response);
int TerminateExtension(unsigned flags);
int IdleExtension(void);

#ifdef __cplusplus
}
#endif

#endif
