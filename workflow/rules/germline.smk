# Germline calling: Helicaro per shard with the unit's QualCal table (-q),
# variant and gVCF output in one pass; the merges; GVCFtyper over the
# samples' gVCFs per shard, and its merge.


rule helicaro_shard:
    input:
        ref=REF,
        bams=unit_bams,
        table=OUT + "/{unit}/recal.table",
    output:
        vcf=temp(OUT + "/{unit}/parts/calls.{shard}.vcf.gz"),
        vcf_index=temp(OUT + "/{unit}/parts/calls.{shard}.vcf.gz.tbi"),
        gvcf=temp(OUT + "/{unit}/parts/calls.{shard}.g.vcf.gz"),
        gvcf_index=temp(OUT + "/{unit}/parts/calls.{shard}.g.vcf.gz.tbi"),
    params:
        driver=DRIVER,
        shard=shard_options,
        inputs=lambda wc, input: repeated("-i", input.bams),
        dbsnp=repeated("-d", [DBSNP] if DBSNP else []),
    threads: THREADS
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/helicaro_shard/{unit}.{shard}.log",
    shell:
        "{params.driver:q} -t {threads} -r {input.ref:q} {params.inputs:q} -q {input.table:q} {params.shard:q}"
        " --algo Helicaro {params.dbsnp:q} {output.vcf:q}"
        " --algo Helicaro {params.dbsnp:q} --emit_mode gvcf {output.gvcf:q}" + ON_FAIL


rule helicaro_merge:
    input:
        parts=expand(OUT + "/{{unit}}/parts/calls.{shard}.{{kind}}", shard=SHARD_IDS),
        indexes=expand(OUT + "/{{unit}}/parts/calls.{shard}.{{kind}}.tbi", shard=SHARD_IDS),
    output:
        vcf=OUT + "/{unit}/calls.{kind}",
        index=OUT + "/{unit}/calls.{kind}.tbi",
    wildcard_constraints:
        kind="vcf\\.gz|g\\.vcf\\.gz",
    params:
        driver=DRIVER,
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/helicaro_merge/{unit}.{kind}.log",
    shell:
        "{params.driver:q} --algo Helicaro --merge {output.vcf:q} {input.parts:q}" + ON_FAIL


rule gvcftyper_shard:
    input:
        ref=REF,
        gvcfs=expand(OUT + "/{sample}/calls.g.vcf.gz", sample=GERMLINE),
        indexes=expand(OUT + "/{sample}/calls.g.vcf.gz.tbi", sample=GERMLINE),
    output:
        vcf=temp(OUT + "/joint/parts/joint.{shard}.vcf.gz"),
        index=temp(OUT + "/joint/parts/joint.{shard}.vcf.gz.tbi"),
    params:
        driver=DRIVER,
        shard=shard_options,
        dbsnp=repeated("-d", [DBSNP] if DBSNP else []),
    threads: THREADS
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/gvcftyper_shard/{shard}.log",
    shell:
        "{params.driver:q} -t {threads} -r {input.ref:q} {params.shard:q}"
        " --algo GVCFtyper {params.dbsnp:q} {output.vcf:q} {input.gvcfs:q}" + ON_FAIL


rule gvcftyper_merge:
    input:
        parts=expand(OUT + "/joint/parts/joint.{shard}.vcf.gz", shard=SHARD_IDS),
        indexes=expand(OUT + "/joint/parts/joint.{shard}.vcf.gz.tbi", shard=SHARD_IDS),
    output:
        vcf=OUT + "/joint/joint.vcf.gz",
        index=OUT + "/joint/joint.vcf.gz.tbi",
    params:
        driver=DRIVER,
    resources:
        mem_mb=MEM_MB,
    log:
        OUT + "/logs/gvcftyper_merge/joint.log",
    shell:
        "{params.driver:q} --algo GVCFtyper --merge {output.vcf:q} {input.parts:q}" + ON_FAIL
