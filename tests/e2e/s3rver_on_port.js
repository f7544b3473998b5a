// Runs @20minutes/s3rver on 127.0.0.1 at a fixed port, the one a build's S3 endpoint names.
// Usage: node s3rver_on_port.js [--detached] <node_modules> <data dir> <port> <bucket> [id:secret ...]
// Prints "ready <port>" once it listens; ends on SIGTERM, and also when its standard input
// closes unless --detached is given (a test's peer then dies with the test).
'use strict'
const path = require('path')

const args = process.argv.slice(2)
const detached = args[0] === '--detached'
const [nodeModules, directory, port, bucket, ...keys] = detached ? args.slice(1) : args
const S3rver = require(path.join(nodeModules, '@20minutes/s3rver'))
const { DUMMY_ACCOUNT } = require(path.join(nodeModules, '@20minutes/s3rver/lib/models/account'))

DUMMY_ACCOUNT.revokeAccessKey('S3RVER')
for (const pair of keys) {
  const colon = pair.indexOf(':')
  DUMMY_ACCOUNT.createKeyPair(pair.slice(0, colon), pair.slice(colon + 1))
}

async function main() {
  const server = new S3rver({ address: '127.0.0.1', port: Number(port), silent: true, directory,
                              configureBuckets: [{ name: bucket }] })
  const address = await server.run()
  process.stdout.write(`ready ${address.port}\n`)
  if (!detached) {
    process.stdin.on('end', () => process.exit(0))
    process.stdin.resume()
  }
  process.on('SIGTERM', () => process.exit(0))
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack) + '\n')
  process.exit(1)
})
