// Runs @20minutes/s3rver on 127.0.0.1 for one test, with faults the test injects.
// Usage: node s3rver_peer.js [--detached] <node_modules> <data dir> <bucket> [--tls key cert]
//                            [--port N] [id:secret ...]
// Listens on a free port unless --port names one. Prints "ready <port>", then reads commands,
// one a line, and answers each with a line; ends when its standard input closes (a test's peer
// dies with the test), or with --detached (scripts) on SIGTERM only:
//   grant ID SECRET | revoke ID
//   inject KIND COUNT ACTION  (KIND: put part create complete; ACTION: 500 503 drop stall
//                              error200 garbage) - the next COUNT requests of KIND get ACTION
//   counts                    -> "counts put=N create=N complete=N parts=1:N,2:N,..."
'use strict'
const path = require('path')
const readline = require('readline')
const fs = require('fs')

const args = process.argv.slice(2)
const detached = args[0] === '--detached'
const [nodeModules, directory, bucket, ...rest] = detached ? args.slice(1) : args
const S3rver = require(path.join(nodeModules, '@20minutes/s3rver'))
const { DUMMY_ACCOUNT } = require(path.join(nodeModules, '@20minutes/s3rver/lib/models/account'))

const options = { address: '127.0.0.1', port: 0, silent: true, directory,
                  configureBuckets: [{ name: bucket }] }
const keys = []
for (let i = 0; i < rest.length; i++) {
  if (rest[i] === '--tls') {
    options.key = fs.readFileSync(rest[++i])
    options.cert = fs.readFileSync(rest[++i])
  } else if (rest[i] === '--port') {
    options.port = Number(rest[++i])
  } else {
    keys.push(rest[i])
  }
}
DUMMY_ACCOUNT.revokeAccessKey('S3RVER')
for (const pair of keys) {
  const colon = pair.indexOf(':')
  DUMMY_ACCOUNT.createKeyPair(pair.slice(0, colon), pair.slice(colon + 1))
}

const injections = []
const counts = { put: 0, create: 0, complete: 0, parts: new Map() }

function kindOf(ctx) {
  const q = ctx.query
  if (ctx.method === 'PUT' && q.partNumber !== undefined && q.uploadId !== undefined) return 'part'
  if (ctx.method === 'PUT') return 'put'
  if (ctx.method === 'POST' && q.uploads !== undefined) return 'create'
  if (ctx.method === 'POST' && q.uploadId !== undefined) return 'complete'
  return 'other'
}

function errorXml(code, message) {
  return `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code>` +
         `<Message>${message}</Message></Error>`
}

async function injectFaults(ctx, next) {
  const kind = kindOf(ctx)
  const index = injections.findIndex((entry) => entry.kind === kind && entry.count > 0)
  if (index >= 0) {
    const entry = injections[index]
    entry.count--
    switch (entry.action) {
      case 'drop':
        ctx.req.socket.destroy()
        return new Promise(() => {})
      case 'stall':
        return new Promise(() => {})
      case 'error200':
        ctx.status = 200
        ctx.type = 'application/xml'
        ctx.body = errorXml('InternalError', 'injected')
        return
      case 'garbage':
        ctx.status = 200
        ctx.type = 'application/xml'
        ctx.body = '<InitiateMultipartUploadResult><UploadId>'
        return
      default:
        ctx.status = Number(entry.action)
        ctx.type = 'application/xml'
        ctx.body = errorXml(entry.action === '503' ? 'SlowDown' : 'InternalError', 'injected')
        return
    }
  }
  await next()
  if (ctx.status === 200) {
    if (kind === 'part') {
      const n = Number(ctx.query.partNumber)
      counts.parts.set(n, (counts.parts.get(n) || 0) + 1)
    } else if (kind in counts) {
      counts[kind]++
    }
  }
}

function answer(line) {
  const words = line.trim().split(/\s+/)
  switch (words[0]) {
    case 'grant':
      DUMMY_ACCOUNT.createKeyPair(words[1], words[2])
      return 'ok'
    case 'revoke':
      DUMMY_ACCOUNT.revokeAccessKey(words[1])
      return 'ok'
    case 'inject':
      injections.push({ kind: words[1], count: Number(words[2]), action: words[3] })
      return 'ok'
    case 'counts': {
      const parts = [...counts.parts.entries()].sort((a, b) => a[0] - b[0])
        .map(([n, c]) => `${n}:${c}`).join(',')
      return `counts put=${counts.put} create=${counts.create} complete=${counts.complete} parts=${parts}`
    }
    default:
      return 'unknown command'
  }
}

async function main() {
  const server = new S3rver(options)
  server.middleware.unshift(injectFaults)
  const address = await server.run()
  process.stdout.write(`ready ${address.port}\n`)
  if (detached) return
  const lines = readline.createInterface({ input: process.stdin })
  lines.on('line', (line) => process.stdout.write(answer(line) + '\n'))
  lines.on('close', () => process.exit(0))
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack) + '\n')
  process.exit(1)
})
