// Loaded into the node processes of a wrangler run (NODE_OPTIONS --require).
//
// wrangler appends every line it logs, debug lines included, to its own log
// file, one line at a time: a recursive mkdir of the log folder, then an
// appendFile (open, write, close), each a round trip through libuv's thread
// pool, all queued behind one lock. A deployment logs every file and folder
// of the assets directory, so a site of 4,000 files queues some 5,000 such
// lines; they compete with the hashing and the uploads for the pool, and the
// process cannot exit until the last one is written: about two seconds of a
// five-second deployment on an idle machine that changed nothing.
//
// Here those appends are written at once, synchronously, in the order they
// are asked for, and the log folder is made only once: the file gets the same
// lines, without the round trips. Every other call goes through unchanged,
// and a wrangler that logs differently is simply not matched.
//
// wrangler also copies all it prints into that log, credentials included
// (`auth token` prints the token). A run started with QUORVANE_WRANGLER_LOG=none
// writes no log line at all, and in every other run the credentials wrangler
// was given in its environment are blanked out of each line.
"use strict";

const fs = require("node:fs");
const path = require("node:path");

// wrangler's own name for a log file of a run, or the file the user named.
const logName = /^wrangler-[0-9][0-9_-]*\.log$/;
const chosen = process.env.WRANGLER_LOG_PATH;
const chosenFile = chosen && chosen.endsWith(".log") ? path.resolve(chosen) : null;
const promises = fs.promises;
const { appendFile, mkdir } = promises;
const madeFolders = new Set();
const noLog = process.env.QUORVANE_WRANGLER_LOG === "none";
const credentials = ["CLOUDFLARE_API_TOKEN", "CLOUDFLARE_API_KEY"]
  .map((name) => process.env[name])
  .filter((value) => typeof value === "string" && value.length >= 8);

function withoutCredentials(data) {
  if (credentials.length === 0) return data;
  let text = Buffer.isBuffer(data) ? data.toString("utf8") : String(data);
  for (const value of credentials) text = text.split(value).join("********");
  return text;
}

function isLogFile(file) {
  if (typeof file !== "string") return false;
  return logName.test(path.basename(file)) || (chosenFile !== null && path.resolve(file) === chosenFile);
}

function appendNow(file, data, options) {
  try {
    fs.appendFileSync(file, data, options);
  } catch (error) {
    // The folder was removed since the last line: make it again, as wrangler would.
    if (error.code !== "ENOENT") throw error;
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.appendFileSync(file, data, options);
  }
  madeFolders.add(path.dirname(file));
}

promises.appendFile = function appendLogLine(file, data, options) {
  if (!isLogFile(file)) return appendFile.apply(this, arguments);
  if (noLog) return Promise.resolve();
  try {
    appendNow(file, withoutCredentials(data), options);
    return Promise.resolve();
  } catch (error) {
    return Promise.reject(error);
  }
};

// wrangler makes the log folder before each line; once a line has been
// written into it, the folder is known to be there.
promises.mkdir = function makeFolder(folder) {
  if (typeof folder === "string" && madeFolders.has(folder)) return Promise.resolve(undefined);
  return mkdir.apply(this, arguments);
};
