// Runs @20minutes/s3rver on 127.0.0.1 at a fixed port, the one a build's S3 endpoint names.
// Usage: node s3rver_on_port.js <node_modules> <data dir> <port> <bucket> [id:secret ...]
// Prints "ready <port>" once it listens; ends when its standard input closes or on SIGTERM.
'use strict'
const path = require('path')

const [nodeModules, directory, port, bucket, ...keys] = process.argv.slice(2)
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
  process.stdin.on('end', () => process.exit(0))
  process.stdin.resume()
  process.on('SIGTERM', () => process.exit(0))
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack) + '\n')
  process.exit(1)
})
