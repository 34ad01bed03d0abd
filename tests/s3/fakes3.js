#!/usr/bin/env node
// A strict S3 PutObject endpoint for the uploader's tests: it re-signs every
// request with aws4 from the headers the client says it signed and refuses any
// difference. Usage: node fakes3.js <key id> <secret> <region> <store dir> <log file> [rules file]
// Rules (JSON, read on each request): {"<key substring>": {"status": 403|503,
// "failFirst": N, "delayMs": ms}}; the first matching substring applies.
'use strict';
const crypto = require('crypto'), fs = require('fs'), http = require('http'), path = require('path');
const aws4 = require('aws4');
const [keyId, secret, region, storeDir, logFile, rulesFile] = process.argv.slice(2);
const failures = {};

function readRule(url) {
  let rules = {};
  try { rules = JSON.parse(fs.readFileSync(rulesFile, 'utf8')); } catch (e) { /* no rules */ }
  const match = Object.keys(rules).find((k) => url.includes(k));
  return match === undefined ? null : Object.assign({ name: match }, rules[match]);
}

function checkSignature(req) {
  const auth = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/s3\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/
    .exec(req.headers.authorization || '');
  if (!auth || auth[1] !== keyId || auth[3] !== region) return false;
  const headers = {};
  for (const name of auth[4].split(';')) {
    if (req.headers[name] === undefined) return false;
    headers[name] = req.headers[name];
  }
  const signer = new aws4.RequestSigner({ host: req.headers.host, path: req.url, method: req.method, service: 's3',
    region, headers, doNotModifyHeaders: true }, { accessKeyId: keyId, secretAccessKey: secret });
  // With doNotModifyHeaders aws4 would date the signature by the clock; the request's date is the one signed.
  signer.datetime = req.headers['x-amz-date'];
  return signer.sign().headers.Authorization === req.headers.authorization;
}

function reply(res, status, headers, body) { res.writeHead(status, headers); res.end(body); }

http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks), sigOk = checkSignature(req), rule = readRule(req.url);
    let status = sigOk ? 200 : 403;
    if (sigOk && rule && rule.status) {
      failures[rule.name] = (failures[rule.name] || 0) + 1;
      if (!rule.failFirst || failures[rule.name] <= rule.failFirst) status = rule.status;
    }
    let key = '';
    try { key = decodeURIComponent(req.url.split('?')[0].slice(1)); } catch (e) { status = 400; }
    fs.appendFileSync(logFile, JSON.stringify({ method: req.method, host: req.headers.host, path: req.url, key,
      sigOk, status, length: body.length, headers: req.headers }) + '\n');
    const answer = () => {
      if (status === 403 && !sigOk) {
        return reply(res, 403, { 'Content-Type': 'application/xml' }, '<?xml version="1.0" encoding="UTF-8"?>\n' +
          '<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we calculated does not match ' +
          'the signature you provided.</Message></Error>');
      }
      if (status !== 200) {
        const code = status === 503 ? 'SlowDown' : 'AccessDenied';
        return reply(res, status, { 'Content-Type': 'application/xml' },
          `<Error><Code>${code}</Code><Message>Rule ${status}</Message></Error>`);
      }
      const target = path.resolve(storeDir, key);
      if (req.method !== 'PUT' || !key || !target.startsWith(path.resolve(storeDir) + path.sep)) {
        return reply(res, 400, {}, '<Error><Code>InvalidRequest</Code></Error>');
      }
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.writeFileSync(target, body);
      reply(res, 200, { ETag: '"' + crypto.createHash('md5').update(body).digest('hex') + '"' }, '');
    };
    setTimeout(answer, rule && rule.delayMs ? rule.delayMs : 0);
  });
}).listen(0, '127.0.0.1', function () {
  process.stdout.write(`fakes3 listening on 127.0.0.1:${this.address().port}\n`);
});
